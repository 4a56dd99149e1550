// JUCE's JPEG reader includes the library inside a namespace of its own and names `boolean` from there; on
// Windows the library takes that type from the system's headers, outside the namespace.
#include_next <jpeglib.h>
#ifdef __RPCNDR_H__
using ::boolean;
#endif
