/* The tamrak plug-in: the tamrakdec element and the audio/x-mio type finder. */
#include "gst/tamrakdec.h"

#include "tamrak/version.h"

#define PACKAGE "tamrak"

static gboolean plugin_init(GstPlugin* plugin) {
  return tamrak_dec_register(plugin) && tamrak_typefind_register(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tamrak,
                  "MIO audio (lapped transform): type finder and decoder", plugin_init,
                  TAMRAK_VERSION_STRING, "unknown", "Tamrak", "Tamrak")
