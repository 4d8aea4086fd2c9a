/* The type finder for MIO input. The format has no magic number: an input is
 * MIO when its information block is one the library takes, which a file of
 * another kind practically never has (a transform code, coder, channel count,
 * block degree, lap factor and sample width all in their narrow ranges).
 * Such a block is certain enough to claim the input outright: the bytes before
 * it are anything, and a looser type finder may take them for its own. */
#include "gst/tamrakdec.h"

#include "tamrak/tamrak.h"

/* The information block ends here: these bytes decide. */
#define INFORMATION_END 172

gboolean tamrak_dec_plausible(const guint8* data, gsize size) {
  TamrakStream* stream = NULL;
  if (size == 0 || tamrak_open_memory(&stream, data, size) != TAMRAK_OK) return FALSE;
  TamrakInfo info;
  const int result = tamrak_info(stream, &info);
  tamrak_close(stream);
  return result == TAMRAK_OK && info.decodable != TAMRAK_NOT_LAPPED_STREAM &&
         info.decodable != TAMRAK_OUT_OF_MEMORY;
}

static void find_mio(GstTypeFind* find, gpointer user_data) {
  (void)user_data;
  /* A shorter input lacks the block's last word, the sample width, which the
   * library then reads as 0 and never takes. */
  const guint8* data = gst_type_find_peek(find, 0, INFORMATION_END);
  if (data != NULL && tamrak_dec_plausible(data, INFORMATION_END)) {
    gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM, TAMRAK_MIO_CAPS);
  }
}

gboolean tamrak_typefind_register(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple(TAMRAK_MIO_CAPS);
  const gboolean done =
      gst_type_find_register(plugin, "audio/x-mio", GST_RANK_PRIMARY, find_mio, "mio", caps,
                             NULL, NULL);
  gst_caps_unref(caps);
  return done;
}
