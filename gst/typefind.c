/* The type finder for MIO input. The format has no magic number: an input is
 * MIO when its information block is one the library takes, which a file of
 * another kind practically never has (a transform code, coder, channel count,
 * block degree, lap factor and sample width all in their narrow ranges).
 * Such a block is certain enough to claim the input outright: the bytes before
 * it are anything, and a looser type finder may take them for its own. */
#include "gst/tamrakdec.h"

#include "tamrak/tamrak.h"

/* The information block: its offset and length. */
#define INFORMATION_AT 132
#define INFORMATION_SIZE 40

static void find_mio(GstTypeFind* find, gpointer user_data) {
  (void)user_data;
  guint size = INFORMATION_SIZE;
  const guint8* block = gst_type_find_peek(find, INFORMATION_AT, size);
  if (block == NULL) {
    /* An input that ends inside the block: the rest reads as 0. */
    const guint64 length = gst_type_find_get_length(find);
    if (length <= INFORMATION_AT || length >= INFORMATION_AT + INFORMATION_SIZE) return;
    size = (guint)(length - INFORMATION_AT);
    block = gst_type_find_peek(find, INFORMATION_AT, size);
    if (block == NULL) return;
  }
  TamrakInfo info;
  if (tamrak_info_from_bytes(&info, block, size) == TAMRAK_OK &&
      info.kind != TAMRAK_KIND_NOT_MIO) {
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
