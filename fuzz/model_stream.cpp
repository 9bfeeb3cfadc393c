/*
 * Forwards each call unchanged to the one reference::Stretcher it owns.
 */
#include "model_stream.h"

#include "reference_stretcher.h"

ModelStream::ModelStream() : model_(std::make_unique<reference::Stretcher>()) {}
// Defaulted here because unique_ptr needs the complete type to delete it, and the header only
// declares it.
ModelStream::~ModelStream() = default;
void ModelStream::SetAdvance(std::int64_t advance)
{
    model_->SetAdvance(advance);
}
std::vector<std::uint8_t> ModelStream::Calc(const std::uint8_t* src, std::int64_t bytes)
{
    return model_->Calc(src, bytes);
}
std::int64_t ModelStream::Fill() const
{
    return model_->Fill();
}
bool ModelStream::Primed() const
{
    return model_->Primed();
}
