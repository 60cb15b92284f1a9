// The GMime side of MessageParseBench, apart because glib has a GString of its
// own. Built only when GMime 3 was found.
#include <gmime/gmime.h>

#include <cstddef>
#include <cstring>

namespace {

void DecodePart(GMimeObject*, GMimeObject* part, gpointer data) {
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return;
  GMimeStream* sink = g_mime_stream_null_new();
  g_mime_data_wrapper_write_to_stream(content, sink);
  *static_cast<size_t*>(data) += GMIME_STREAM_NULL(sink)->written;
  g_object_unref(sink);
}

}  // namespace

void GMimeBenchInit() { g_mime_init(); }

// Parses one message, reads the header fields Orbel's side reads, and decodes
// every part into a null stream. Returns a figure that depends on all of it.
size_t GMimeBenchParse(const char* data, size_t size) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data, size);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  size_t work = 0;
  if (message != nullptr) {
    const char* subject = g_mime_message_get_subject(message);
    InternetAddressList* from = g_mime_message_get_from(message);
    InternetAddressList* to = g_mime_message_get_to(message);
    GDateTime* date = g_mime_message_get_date(message);
    work += (subject ? std::strlen(subject) : 0) + (to ? internet_address_list_length(to) : 0) +
            (from ? internet_address_list_length(from) : 0) + (date ? g_date_time_get_day_of_month(date) : 0);
    g_mime_message_foreach(message, DecodePart, &work);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return work;
}
