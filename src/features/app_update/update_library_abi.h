/* The C interface between the program and its native update library.
 *
 * The library exports three functions. The program first compares ovrel_update_content_hash() with
 * OVREL_UPDATE_CONTENT_HASH, then hands the library its post callback once, then calls functions through
 * the one dispatch entry. Every call names a reply channel; the library answers it once, later and from
 * any thread, by posting one buffer: a tag byte, then the payload. A download also posts its events on
 * an event channel whose id it received, as decimal text, in its arguments.
 *
 * Integers are little-endian without padding. A text is its UTF-8 length as int32, then its bytes; a
 * boolean one byte; an optional value a presence byte, then the value; a list its count as int32, then
 * its items. */
#ifndef OVREL_UPDATE_LIBRARY_ABI_H
#define OVREL_UPDATE_LIBRARY_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Changes whenever a function id, an argument or an answer changes. */
#define OVREL_UPDATE_CONTENT_HASH 0x6F76550Bu

/* Function ids. */
#define OVREL_UPDATE_FN_CHECK_AND_DOWNLOAD 1 /* sink text, asset identity, channel?, flag? -> nothing */
#define OVREL_UPDATE_FN_CURRENT_VERSION 2    /* -> text */
#define OVREL_UPDATE_FN_GET_LATEST 3         /* channel?, flag? -> update info? */
#define OVREL_UPDATE_FN_INIT_APP 4           /* -> nothing */
#define OVREL_UPDATE_FN_INIT_UPDATER 5       /* feed URL text, channel?, flag -> nothing */
#define OVREL_UPDATE_FN_UPDATE_AND_RESTART 8 /* token text, asset identity, channel?, flag? -> nothing */

/* Reply tags. */
#define OVREL_UPDATE_TAG_SUCCESS 0 /* the answer's encoding; on an event channel one download event */
#define OVREL_UPDATE_TAG_FAILURE 1 /* a text: the library's error message */
#define OVREL_UPDATE_TAG_END 2     /* an event stream ended */
#define OVREL_UPDATE_TAG_CRASH 3   /* a text: what the crash left behind */

/* May be called from any thread at any time; the program copies the bytes before it returns. */
typedef void (*OvrelUpdatePost)(int64_t channel, const uint8_t *bytes, size_t length);

typedef uint32_t (*OvrelUpdateContentHashFunction)(void);
/* Called once, before the first dispatch. */
typedef void (*OvrelUpdateSetPostFunction)(OvrelUpdatePost post);
/* The library copies the arguments before it returns and answers on `reply_channel`. */
typedef void (*OvrelUpdateDispatchFunction)(int32_t function_id, int64_t reply_channel,
                                            const uint8_t *arguments, size_t length);

#define OVREL_UPDATE_SYMBOL_CONTENT_HASH "ovrel_update_content_hash"
#define OVREL_UPDATE_SYMBOL_SET_POST "ovrel_update_set_post"
#define OVREL_UPDATE_SYMBOL_DISPATCH "ovrel_update_dispatch"

#ifdef __cplusplus
}
#endif

#endif
