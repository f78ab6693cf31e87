// Loaded into each web process of the program, to give memory back that the
// process would keep for as long as the pets run (measured on a linked pet
// page's process, the heap 45 to 86 MB over ten minutes and down again):
// - the pages' JavaScript garbage: the collector lets the heap grow to about
//   twice what lives before a full collection, and a linked page's polls
//   make garbage steadily (some 10 MB a minute), so every half minute the
//   heap is collected whole;
// - the system allocator's free pages: it gives back only the top of its
//   heap, and the collector's blocks and the software rasteriser's textures
//   of every frame size leave holes below it. When enough lies free (what
//   the collector swept since the last time), it is trimmed.
// Each takes some 10 to 40 ms (measured with four pets).
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#define TIDY_EVERY_SECONDS 30
#define TRIM_ABOVE_BYTES (4u << 20)

static WebKitWebExtension* the_extension;
static GArray* page_ids;  // guint64, of every page this process shows

static void remember_page(WebKitWebExtension* extension, WebKitWebPage* page, gpointer unused) {
  (void)extension;
  (void)unused;
  guint64 id = webkit_web_page_get_id(page);
  g_array_append_val(page_ids, id);
}

// A whole collection at once is what the engine's inspector asks for; the
// engine exports it without declaring it. Where it is missing, the public
// call still brings the next full collection on.
typedef void (*CollectNow)(JSContextRef);
static CollectNow collect_now;

// The pages of one process share one JavaScript heap: one of them stands for all.
static void collect_garbage(void) {
  while (page_ids->len > 0) {
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, g_array_index(page_ids, guint64, 0));
    if (!page) {
      g_array_remove_index_fast(page_ids, 0);
      continue;
    }
    // The script-world context the newer call gives has no collector call of
    // its own; this one is the page's, and only its heap is used.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) (collect_now ? collect_now : JSGarbageCollect)(context);
    return;
  }
}

static gboolean tidy(gpointer unused) {
  (void)unused;
  collect_garbage();
  struct mallinfo2 info = mallinfo2();
  if (info.fordblks > TRIM_ABOVE_BYTES) malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  collect_now = (CollectNow)dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
  page_ids = g_array_new(FALSE, FALSE, sizeof(guint64));
  g_signal_connect(extension, "page-created", G_CALLBACK(remember_page), NULL);
  g_timeout_add_seconds(TIDY_EVERY_SECONDS, tidy, NULL);
}
