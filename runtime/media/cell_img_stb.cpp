// The one translation unit that holds stb's picture and font code. It is built
// with the runtime (not taken from the distribution's shared library) so that
// the sanitizers and the fuzz builds see inside it, and so that the version
// is the header's. Nothing here reads files: every caller hands stb memory it
// has bounded itself.
#include "runtime/host/host_state.h"

#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

// stb's few writable globals (the flip and write flags) keep their defaults:
// nothing in the runtime sets them.
HOST_STATE_NONE(cell_img_stb, "stb's option globals are never set; its failure reason is per thread");
