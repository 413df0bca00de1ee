// floor_shell: the least a shell on this engine does, as the floor of the start-up, memory,
// IPC and asset figures. One GTK window with one WebKitGTK web view; the page (read once
// from the file given, then served from memory) on the "floor" scheme, and an IPC scheme
// "echo" that answers every POST with a constant JSON value. Any other path of "floor" is
// the file of that name beside the page, read on its first request and then served from
// memory: what WebKit itself costs to bring an asset's bytes to the page. A POST to echo://localhost/report_*
// is also printed to the standard output as "REPORT <name> <body>", which is how the
// bench driver hears from the page.
//
//   floor_shell <page.html>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

std::string g_page;
std::string g_page_dir;
std::map<std::string, GBytes*> g_files;  // path -> bytes, kept for the process's life

void finish(WebKitURISchemeRequest* request, int status, const char* type, std::string body) {
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "floor://localhost");
  soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/index.html") return finish(request, 200, "text/html", g_page);
  auto it = g_files.find(path);
  if (it == g_files.end()) {
    std::ifstream in(g_page_dir + path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (path.find("..") != std::string::npos || !in) return finish(request, 404, "text/plain", "");
    auto* owned = new std::string(std::move(bytes));
    GBytes* kept = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    it = g_files.emplace(path, kept).first;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(it->second);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(it->second));
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[65536];
  for (gssize n; (n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr)) > 0;)
    body.append(buf, static_cast<std::size_t>(n));
  g_object_unref(stream);
  return body;
}

void serve_echo(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) return finish(request, 204, "text/plain", "");
  std::string body = read_body(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::strncmp(path, "/report_", 8) == 0) {
    std::printf("REPORT %s %s\n", path + 8, body.c_str());
    std::fflush(stdout);
  }
  finish(request, 200, "application/json", "true");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_shell <page.html>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  g_page.assign(std::istreambuf_iterator<char>(in), {});
  if (!in && !in.eof()) {
    std::fprintf(stderr, "floor_shell: cannot read %s\n", argv[1]);
    return 1;
  }
  g_page_dir = std::filesystem::absolute(argv[1]).parent_path().string();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"floor", "echo"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "echo", serve_echo, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
