/*
 * Turns an AssetReader into a GInputStream for WebKit. Assets up to kWholeAssetLimit bytes are
 * read whole and served from a memory stream. Larger assets are wrapped in a GInputStream subclass
 * that also implements GPollableInputStream, reports itself always readable, and owns the reader
 * until finalisation. Blocking and non-blocking reads share `read_some`.
 */
#include "framework/gtk/asset_stream.h"

namespace fw {

namespace {

// A pollable input stream that is always readable: GIO then serves WebKit's asynchronous
// reads on the main loop without handing each piece to a worker thread.
struct ReaderStream {
  // The parent instance must come first so that GObject pointers can be cast to ReaderStream.
  GInputStream parent;
  AssetReader* reader;
};
struct ReaderStreamClass {
  GInputStreamClass parent_class;
};

GType reader_stream_get_type();
void reader_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ReaderStream, reader_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, reader_stream_pollable_init))

gssize read_some(ReaderStream* self, void* buffer, gsize count, GError** error) {
  // A failed read becomes a GIO error and -1. Under GInputStream rules, a return of 0 signals the
  // end of the stream.
  auto n = self->reader->read({static_cast<std::uint8_t*>(buffer), count});
  if (!n) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "the asset could not be read");
    return -1;
  }
  return static_cast<gssize>(*n);
}

gssize reader_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return read_some(reinterpret_cast<ReaderStream*>(stream), buffer, count, error);
}

// Closing does nothing; the reader is released only when the object is finalised.
gboolean reader_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void reader_stream_finalize(GObject* object) {
  // Deletes the owned reader; it is still null if none was ever attached.
  delete reinterpret_cast<ReaderStream*>(object)->reader;
  G_OBJECT_CLASS(reader_stream_parent_class)->finalize(object);
}

void reader_stream_class_init(ReaderStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = reader_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = reader_stream_close;
  G_OBJECT_CLASS(klass)->finalize = reader_stream_finalize;
}

void reader_stream_init(ReaderStream* self) { self->reader = nullptr; }

// Serves both `can_poll` and `is_readable`, so a non-blocking read is always attempted at once.
gboolean always(GPollableInputStream*) { return TRUE; }

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return read_some(reinterpret_cast<ReaderStream*>(stream), buffer, count, error);
}

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // Always readable: a source that is ready at once.
  g_autoptr(GSource) ready = g_timeout_source_new(0);
  // The pollable source keeps its own reference to the zero-delay child source, so the local
  // reference is dropped at scope end.
  return g_pollable_source_new_full(stream, ready, cancellable);
}

void reader_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = always;
  iface->is_readable = always;
  iface->create_source = create_source;
  iface->read_nonblocking = read_nonblocking;
}

}  // namespace

GInputStream* asset_input_stream(std::unique_ptr<AssetReader> reader) {
  // Example: an asset at or below the limit is copied whole into memory, and one a byte larger is
  // streamed from the reader.
  if (reader->size() <= kWholeAssetLimit) {
    auto block = read_whole(*reader);
    // A failed whole read yields nullptr, which the caller must handle.
    if (!block) return nullptr;
    std::uint8_t* data = block->data.release();
    // The GBytes takes ownership of the buffer and frees it with std::free when its last reference
    // goes. The memory stream holds its own reference, so the local one is dropped.
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(data, block->size, std::free, data);
    return g_memory_input_stream_new_from_bytes(bytes);
  }
  auto* stream = static_cast<ReaderStream*>(g_object_new(reader_stream_get_type(), nullptr));
  // Ownership moves to the stream, and `reader_stream_finalize` deletes it.
  stream->reader = reader.release();
  return G_INPUT_STREAM(stream);
}

}  // namespace fw
