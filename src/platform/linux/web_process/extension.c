// Loaded into each web process of the program. The pages' compositing runs
// on Mesa's software rasteriser, which takes the textures of every frame
// size a view has had from the system allocator; glibc gives back only the
// top of its heap, so the holes left between live blocks kept a linked pet
// page's process growing by megabytes a minute (measured: a trim took 79 MB
// of heap down to 54). Now and then, when enough lies free, it goes back.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#define TRIM_EVERY_SECONDS 30
#define TRIM_ABOVE_BYTES (4u << 20)

static gboolean trim_free_memory(gpointer unused) {
  (void)unused;
  struct mallinfo2 info = mallinfo2();
  if (info.fordblks > TRIM_ABOVE_BYTES) malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  g_timeout_add_seconds(TRIM_EVERY_SECONDS, trim_free_memory, NULL);
}
