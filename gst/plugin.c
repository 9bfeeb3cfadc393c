/* The gstlentavo plugin: Lentavo's speed change as GStreamer elements. */
#include <gst/gst.h>

#include "gstlentavotempo.h"

static gboolean plugin_init(GstPlugin* plugin)
{
    return GST_ELEMENT_REGISTER(lentavotempo, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, lentavo, "Pitch-preserving speed change for speech",
                  plugin_init, LENTAVO_PLUGIN_VERSION, "MIT/X11", "Lentavo", "https://lentavo.invalid/")
