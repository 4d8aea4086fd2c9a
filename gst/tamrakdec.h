/* tamrakdec: MIO audio into raw PCM, over the public C library. */
#ifndef TAMRAK_GST_TAMRAKDEC_H
#define TAMRAK_GST_TAMRAKDEC_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define TAMRAK_TYPE_DEC (tamrak_dec_get_type())
G_DECLARE_FINAL_TYPE(TamrakDec, tamrak_dec, TAMRAK, DEC, GstElement)

/* The media type the type finder gives MIO input. */
#define TAMRAK_MIO_CAPS "audio/x-mio"

gboolean tamrak_dec_register(GstPlugin* plugin);
gboolean tamrak_typefind_register(GstPlugin* plugin);

G_END_DECLS

#endif
