// The program's web-process extension: it takes the large replies that the program hands
// over as sealed memory blocks (a WebKitUserMessage carrying the block's descriptor) and
// gives them to the page's IPC client as ArrayBuffers. The program sends a block only as
// the answer to an IPC call that passed every check of the IPC scheme, and only to the
// page that made the call; the page redeems it with the id that the call's reply names.
//
// The application's own pages get one function, window.<block function>(id) →
// Promise<ArrayBuffer>, which the IPC client takes off the window at document start. The
// origin and the names come as the initialization data.
// The buffer is JavaScriptCore's own (an ArrayBuffer over foreign memory would need the
// engine's heap cage off), filled by one read of the block. Blocks that a document never
// redeemed are dropped when the page's main frame starts its next document.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "framework/gtk/sealed_block.h"
#include "framework/own_content.h"

namespace {

WebKitWebExtension* the_extension = nullptr;
// What the program hands over as the initialization data: the application's origin, the
// name of the message that carries a block, and the name of the page's function.
std::string own_origin;
std::string block_message;
std::string take_function;

// A block that arrived: its descriptor and announced size, or why it cannot be read.
struct Block {
  int fd = -1;
  std::uint64_t size = 0;
  std::string error;
};

void close_block(Block& block) {
  if (block.fd >= 0) ::close(block.fd);
  block.fd = -1;
}

// One page's blocks: arrived and not yet redeemed, or redeemed before they arrived. The
// program sends a block before it answers the call, on the same connection, so a block is
// normally here before the page asks for it; the waiting list covers the other order.
struct PageBlocks {
  struct Waiting {
    JSCValue* resolve = nullptr;
    JSCValue* reject = nullptr;
  };
  std::map<std::uint64_t, Block> ready;
  std::map<std::uint64_t, Waiting> waiting;

  PageBlocks() = default;
  PageBlocks(const PageBlocks&) = delete;
  PageBlocks& operator=(const PageBlocks&) = delete;
  ~PageBlocks() { clear(); }

  void clear() {
    for (auto& [id, block] : ready) close_block(block);
    ready.clear();
    for (auto& [id, w] : waiting) drop(w);
    waiting.clear();
  }
  static void drop(Waiting& w) {
    g_clear_object(&w.resolve);
    g_clear_object(&w.reject);
  }
};

PageBlocks* blocks_of(WebKitWebPage* page) {
  return static_cast<PageBlocks*>(g_object_get_data(G_OBJECT(page), "sealed-blocks"));
}

void call(JSCValue* function, JSCValue* argument) {
  // The call's value is not used; it is freed here.
  [[maybe_unused]] g_autoptr(JSCValue) result =
      jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
}

void reject_with(JSCValue* reject, const std::string& text) {
  g_autoptr(JSCValue) message = jsc_value_new_string(jsc_value_get_context(reject), text.c_str());
  call(reject, message);
}

// Settles a redeemed block with a new ArrayBuffer holding its bytes, or rejects with the
// reason it cannot be read. The block's descriptor is closed.
void settle(JSCValue* resolve, JSCValue* reject, Block block) {
  if (!block.error.empty()) {
    reject_with(reject, "the reply could not be read: " + block.error);
    return;
  }
  JSCContext* context = jsc_value_get_context(resolve);
  g_autoptr(JSCValue) array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, block.size);
  if (!array || !jsc_value_is_typed_array(array)) {
    close_block(block);
    jsc_context_clear_exception(context);
    reject_with(reject, "the reply could not be read: no memory for " + std::to_string(block.size) + " bytes");
    return;
  }
  gsize length = 0;
  auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
  auto read = length == block.size ? fw::read_sealed_block(block.fd, std::span<std::uint8_t>(data, length))
                                   : tl::expected<void, std::string>(tl::unexpect, "no memory for the reply");
  close_block(block);
  if (read) {
    g_autoptr(JSCValue) buffer = jsc_value_typed_array_get_buffer(array);
    call(resolve, buffer);
  } else {
    reject_with(reject, "the reply could not be read: " + read.error());
  }
}

struct TakeCall {
  guint64 page_id;
  std::uint64_t id;
};

// The function of one page's main frame; `page_id` names the page, found again by id (the
// page may be gone by the time a block arrives).
JSCValue* take_block(JSCValue* id_value, gpointer page_id) {
  JSCContext* context = jsc_context_get_current();
  if (!jsc_value_is_number(id_value)) {
    jsc_context_throw(context, "the block id must be a number");
    return nullptr;
  }
  TakeCall take{*static_cast<guint64*>(page_id), static_cast<std::uint64_t>(jsc_value_to_double(id_value))};
  return jsc_value_new_promise(
      context,
      [](JSCValue* resolve, JSCValue* reject, gpointer p) {
        const auto* take = static_cast<const TakeCall*>(p);
        WebKitWebPage* page = webkit_web_extension_get_page(the_extension, take->page_id);
        PageBlocks* blocks = page ? blocks_of(page) : nullptr;
        if (!blocks) {
          reject_with(reject, "the page is gone");
          return;
        }
        auto found = blocks->ready.find(take->id);
        if (found != blocks->ready.end()) {
          Block block = found->second;
          blocks->ready.erase(found);
          settle(resolve, reject, block);
          return;
        }
        auto& slot = blocks->waiting[take->id];
        PageBlocks::drop(slot);
        slot = {JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
      },
      &take);
}

Block block_of(WebKitUserMessage* message, std::uint64_t& id) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tt)"))) return {-1, 0, "no block id"};
  guint64 block_id = 0;
  guint64 size = 0;
  g_variant_get(parameters, "(tt)", &block_id, &size);
  id = block_id;
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return {-1, size, "no descriptor"};
  g_autoptr(GError) error = nullptr;
  int fd = g_unix_fd_list_get(fds, 0, &error);  // a copy of our own
  if (fd < 0) return {-1, size, error ? error->message : "no descriptor"};
  return {fd, size, {}};
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), block_message.c_str()) != 0) return FALSE;
  PageBlocks* blocks = blocks_of(page);
  std::uint64_t id = 0;
  Block block = block_of(message, id);
  if (!blocks || id == 0) {
    close_block(block);
    return TRUE;
  }
  auto waiting = blocks->waiting.find(id);
  if (waiting == blocks->waiting.end()) {
    if (auto old = blocks->ready.find(id); old != blocks->ready.end()) close_block(old->second);
    blocks->ready.insert_or_assign(id, block);
    return TRUE;
  }
  PageBlocks::Waiting w = waiting->second;
  blocks->waiting.erase(waiting);
  settle(w.resolve, w.reject, block);
  PageBlocks::drop(w);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), "sealed-blocks", new PageBlocks,
                         [](gpointer p) { delete static_cast<PageBlocks*>(p); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  if (PageBlocks* blocks = blocks_of(page)) blocks->clear();
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !fw::is_own_page(uri, own_origin)) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context(frame);
  const guint64 page_id = webkit_web_page_get_id(page);
  g_autoptr(JSCValue) take =
      jsc_value_new_function(context, take_function.c_str(), G_CALLBACK(take_block),
                             g_memdup2(&page_id, sizeof page_id), g_free, JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
  jsc_context_set_value(context, take_function.c_str(), take);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  auto* names = const_cast<GVariant*>(data);
  if (!names || !g_variant_is_of_type(names, G_VARIANT_TYPE("(sss)"))) return;  // nothing is offered
  const char *origin = nullptr, *message = nullptr, *function = nullptr;
  g_variant_get(names, "(&s&s&s)", &origin, &message, &function);
  the_extension = extension;
  own_origin = origin;
  block_message = message;
  take_function = function;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
