/* The public header as a C99 program sees it: compiled with -std=c99
 * -pedantic and every warning an error. */
#include <tamrak/tamrak.h>

const char* tamrak_header_check_name_of_ok(void);
const char* tamrak_header_check_name_of_ok(void) { return tamrak_strerror(TAMRAK_OK); }
