/*
 * Carries a fixed list of text fields and one cover picture from one audio file into another
 * through TagLib. ReadCarriedTags copies what TagLib finds into plain UTF-8 strings and image
 * bytes, so nothing in a CarriedTags depends on a TagLib file staying open. WriteCarriedTags has
 * Save open the output as its format says and set the fields and picture in that container's own
 * form, then SavedWhole reads the file back with ReadCarriedTags to confirm them. The output must
 * already hold its audio, because its size before the save is the baseline for that check.
 */
#include "tag_copy.h"

#include <sys/stat.h>

#include <cstdint>

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "tool_error.h"

namespace {

// The fields a listener looks for; the rest (an encoder's name, a length,
// ReplayGain of the old audio) would be wrong for the new file.
constexpr const char* kCarriedFields[] = {
    "TITLE",      "ARTIST", "ALBUM",    "ALBUMARTIST", "DATE",      "COMMENT",  "TRACKNUMBER",
    "DISCNUMBER", "GENRE",  "COMPOSER", "COPYRIGHT",   "PUBLISHER", "LANGUAGE", "DESCRIPTION",
};

// TagLib's notes on odd files would be printed on standard error; the tool
// says itself what matters.
class SilentTagLib : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void SilenceTagLib()
{
    // TagLib keeps only the pointer, process-wide, so the listener has to outlive every later
    // TagLib call; being static, it is also the same object however often this runs.
    static SilentTagLib listener;
    TagLib::setDebugListener(&listener);
}

std::string Utf8(const TagLib::String& s)
{
    // true asks for UTF-8; the default is Latin-1, which would lose characters outside it.
    return s.to8Bit(true);
}

TagLib::String FromUtf8(const std::string& s)
{
    // Without the encoding TagLib would take the bytes as Latin-1, and a two-byte "é" would turn
    // into two characters.
    return TagLib::String(s, TagLib::String::UTF8);
}

CoverArt FromId3(const TagLib::ID3v2::AttachedPictureFrame& frame)
{
    const TagLib::ByteVector data = frame.picture();
    // The size is passed along because image data contains zero bytes, at which a plain C string
    // would end.
    return {std::string(data.data(), data.size()), Utf8(frame.mimeType()), Utf8(frame.description())};
}

CoverArt FromFlac(const TagLib::FLAC::Picture& picture)
{
    const TagLib::ByteVector data = picture.data();
    return {std::string(data.data(), data.size()), Utf8(picture.mimeType()), Utf8(picture.description())};
}

// A picture typed as front cover wins wherever it stands; failing that, the first picture is used.
// With artist, front cover, back cover the second is returned; with artist, back cover the first.
// A null tag or one without pictures gives nullopt.
std::optional<CoverArt> CoverOfId3(const TagLib::ID3v2::Tag* tag)
{
    if (tag == nullptr) {
        return std::nullopt;
    }
    std::optional<CoverArt> found;
    for (const TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        // frameList gives base-class frames chosen by their id alone, so one that TagLib did not
        // build as a picture frame is passed over.
        if (picture == nullptr) {
            continue;
        }
        if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
            return FromId3(*picture);
        }
        if (!found) {
            found = FromId3(*picture);
        }
    }
    return found;
}

std::optional<CoverArt> CoverOfFlacList(const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    std::optional<CoverArt> found;
    for (const TagLib::FLAC::Picture* picture : pictures) {
        if (picture->type() == TagLib::FLAC::Picture::FrontCover) {
            return FromFlac(*picture);
        }
        if (!found) {
            found = FromFlac(*picture);
        }
    }
    return found;
}

std::optional<CoverArt> CoverOfMp4(TagLib::MP4::Tag* tag)
{
    if (tag == nullptr || !tag->contains("covr")) {
        return std::nullopt;
    }
    const TagLib::MP4::CoverArtList art = tag->item("covr").toCoverArtList();
    if (art.isEmpty()) {
        return std::nullopt;
    }
    // MP4 cover items carry neither a picture type nor a description, so there is no front cover
    // to look for: the first is taken and the description stays empty.
    const TagLib::MP4::CoverArt& first = art.front();
    const char* mime = first.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg";
    return CoverArt{std::string(first.data().data(), first.data().size()), mime, ""};
}

// The cover art of whichever kind of file TagLib opened.
std::optional<CoverArt> CoverOf(TagLib::File* file)
{
    if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(file)) {
        // false means that no tag is created just for looking; the null this may give is handled
        // in CoverOfId3.
        return CoverOfId3(mp3->ID3v2Tag(false));
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        return CoverOfId3(wav->ID3v2Tag());
    }
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        return CoverOfId3(aiff->tag());
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        return CoverOfFlacList(flac->pictureList());
    }
    // The cast is on the tag, not the file, so one branch serves both Ogg Vorbis and Opus. Native
    // FLAC needs its own branch above, since its pictures lie in blocks of the file outside the
    // comment.
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
        return CoverOfFlacList(xiph->pictureList());
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        return CoverOfMp4(mp4->tag());
    }
    return std::nullopt;
}

// Keeps every value of a field: two ARTIST entries become one key with a list of two, in their
// original order.
TagLib::PropertyMap PropertiesOf(const CarriedTags& tags)
{
    TagLib::PropertyMap map;
    for (const auto& [key, values] : tags.fields) {
        TagLib::StringList list;
        for (const std::string& v : values) {
            list.append(FromUtf8(v));
        }
        map.insert(FromUtf8(key), list);
    }
    return map;
}

void AddId3Cover(TagLib::ID3v2::Tag* tag, const CoverArt& cover)
{
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType(FromUtf8(cover.mimeType));
    frame->setDescription(FromUtf8(cover.description));
    frame->setPicture(TagLib::ByteVector(cover.data.data(), static_cast<unsigned>(cover.data.size())));
    tag->addFrame(frame);  // the tag owns it now
}

// The caller owns the returned picture until it hands it to an addPicture call, which takes it
// over and deletes it later.
TagLib::FLAC::Picture* NewFlacPicture(const CoverArt& cover)
{
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(FromUtf8(cover.mimeType));
    picture->setDescription(FromUtf8(cover.description));
    picture->setData(TagLib::ByteVector(cover.data.data(), static_cast<unsigned>(cover.data.size())));
    return picture;
}

void PutId3(TagLib::ID3v2::Tag* tag, const CarriedTags& tags)
{
    tag->setProperties(PropertiesOf(tags));
    if (tags.cover) {
        // The picture is added, not exchanged: one already in the tag would stay beside it.
        AddId3Cover(tag, *tags.cover);
    }
}

void PutXiph(TagLib::Ogg::XiphComment* comment, const CarriedTags& tags)
{
    comment->setProperties(PropertiesOf(tags));
    if (tags.cover) {
        comment->addPicture(NewFlacPicture(*tags.cover));
    }
}

// Puts tags into the file TagLib opened at path as format and saves it;
// false when TagLib cannot.
bool SaveMp4(const CarriedTags& tags, const char* path)
{
    // false skips working out the audio properties (length, bit rate), which tagging does not
    // need.
    TagLib::MP4::File file(path, false);
    if (!file.isValid()) {
        return false;
    }
    file.tag()->setProperties(PropertiesOf(tags));
    if (tags.cover) {
        const TagLib::MP4::CoverArt::Format kind =
            tags.cover->mimeType == "image/png" ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG;
        TagLib::MP4::CoverArtList art;
        art.append(TagLib::MP4::CoverArt(
            kind, TagLib::ByteVector(tags.cover->data.data(), static_cast<unsigned>(tags.cover->data.size()))));
        // setItem replaces the whole cover item, so exactly one picture remains.
        file.tag()->setItem("covr", TagLib::MP4::Item(art));
    }
    return file.save();
}

bool Save(const CarriedTags& tags, const char* path, const OutputFormat& format)
{
    if (format.aac) {
        return SaveMp4(tags, path);
    }
    switch (format.sndfileFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_MPEG: {
        TagLib::MPEG::File file(path, false);
        if (!file.isValid()) {
            return false;
        }
        // true creates the tag when the file has none, so PutId3 never gets null. Saving with
        // StripOthers then drops ID3v1 and APE tags, leaving ID3v2 as the only one.
        PutId3(file.ID3v2Tag(true), tags);
        // ID3v2.3: the version most players and podcast apps read.
        return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
    }
    case SF_FORMAT_WAV: {
        TagLib::RIFF::WAV::File file(path, false);
        if (!file.isValid()) {
            return false;
        }
        PutId3(file.ID3v2Tag(), tags);
        // INFO has no place for a picture, so the cover goes into the ID3v2 tag alone.
        file.InfoTag()->setProperties(PropertiesOf(tags));
        return file.save();
    }
    case SF_FORMAT_AIFF: {
        TagLib::RIFF::AIFF::File file(path, false);
        if (!file.isValid()) {
            return false;
        }
        PutId3(file.tag(), tags);
        return file.save();
    }
    case SF_FORMAT_FLAC: {
        TagLib::FLAC::File file(path, false);
        if (!file.isValid()) {
            return false;
        }
        file.xiphComment(true)->setProperties(PropertiesOf(tags));
        if (tags.cover) {
            file.addPicture(NewFlacPicture(*tags.cover));
        }
        return file.save();
    }
    case SF_FORMAT_OGG: {
        // Opus and Vorbis share the Ogg container type and differ only in the subtype, yet TagLib
        // needs a different file class for each.
        if ((format.sndfileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
            TagLib::Ogg::Opus::File file(path, false);
            if (!file.isValid()) {
                return false;
            }
            PutXiph(file.tag(), tags);
            return file.save();
        }
        TagLib::Ogg::Vorbis::File file(path, false);
        if (!file.isValid()) {
            return false;
        }
        PutXiph(file.tag(), tags);
        return file.save();
    }
    default:
        return false;
    }
}

}  // namespace

CarriedTags ReadCarriedTags(const std::string& path)
{
    CarriedTags tags;
    struct stat st {};
    if (path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return tags;
    }
    SilenceTagLib();
    TagLib::FileRef ref(path.c_str(), false);
    if (ref.isNull()) {
        return tags;
    }
    const TagLib::PropertyMap properties = ref.file()->properties();
    for (const char* key : kCarriedFields) {
        const auto found = properties.find(key);
        // A key is entered only with at least one value: CarriedTags::Empty looks just at whether
        // the map has entries, and SavedWhole expects every key to come back with a value.
        if (found == properties.end() || found->second.isEmpty()) {
            continue;
        }
        std::vector<std::string>& values = tags.fields[key];
        for (const TagLib::String& v : found->second) {
            values.push_back(Utf8(v));
        }
    }
    tags.cover = CoverOf(ref.file());
    return tags;
}

bool FormatHoldsTags(const OutputFormat& format)
{
    if (format.raw) {
        return false;
    }
    if (format.aac) {
        return true;
    }
    // Keep these cases in step with Save: a type accepted here without a case there would make
    // WriteCarriedTags throw.
    switch (format.sndfileFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_MPEG:
    case SF_FORMAT_WAV:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
        return true;
    default:
        return false;
    }
}

namespace {

std::int64_t SizeOf(const std::string& path)
{
    struct stat st {};
    // -1 lies below any real size, so a file that cannot be examined after the save falls short of
    // a baseline of 0 or more.
    return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// TagLib does not report a write that failed (a full disk, a file size
// limit): the file must have grown by the cover at least, and give back
// every field and the cover, or it was cut.
bool SavedWhole(const CarriedTags& tags, const std::string& path, std::int64_t sizeBefore)
{
    // With 5,000,000 bytes before and a cover of 200,000, anything under 5,200,000 counts as cut.
    // Without a cover the file merely must not have shrunk.
    const std::int64_t coverBytes = tags.cover ? static_cast<std::int64_t>(tags.cover->data.size()) : 0;
    if (SizeOf(path) < sizeBefore + coverBytes) {
        return false;
    }
    const CarriedTags back = ReadCarriedTags(path);
    // Only the presence of each key with some value is checked; the values themselves are not
    // compared.
    for (const auto& [key, values] : tags.fields) {
        const auto found = back.fields.find(key);
        if (found == back.fields.end() || found->second.empty()) {
            return false;
        }
    }
    // The image must match byte for byte. MIME type and description are left out of the
    // comparison, as MP4 does not store the description.
    return !tags.cover || (back.cover && back.cover->data == tags.cover->data);
}

}  // namespace

void WriteCarriedTags(const CarriedTags& tags, const std::string& path, const OutputFormat& format,
                      const std::string& shownName)
{
    SilenceTagLib();
    // The size must be taken before Save changes the file. SavedWhole runs only if Save succeeded,
    // and by then Save's local TagLib file is closed, so the check reads what reached the path. On
    // failure the file at path is not restored here; the error names shownName instead of path.
    const std::int64_t sizeBefore = SizeOf(path);
    if (!Save(tags, path.c_str(), format) || !SavedWhole(tags, path, sizeBefore)) {
        throw ToolError("cannot write the input's tags into the " + format.name +
                            " output (a full disk or a file size limit?); the old file is kept",
                        shownName);
    }
}
