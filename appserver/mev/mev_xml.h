// The XML pieces of the server's answers: the result forms and the text
// of elements and list lines. Below the router and the list; calls nothing
// of the server.
#pragma once
#include <string>

// The result forms.
extern const char kMevOkReply[];
extern const char kMevFailReply[];
// The code form: errorCode carries the value; success says whether the
// exchange behind it went through.
std::string mev_code_reply(int code, bool success = true);

// & < > ' " escaped for element text.
std::string mev_xml_escape(const std::string& text);
// Escapes text into *out; false (and *out untouched) when the text cannot
// be written in XML: a control character or bytes that are not UTF-8.
bool mev_xml_text(const std::string& text, std::string* out);
// "<tag>text</tag>\n"; a text that cannot be written leaves the element
// empty, with a log line naming the tag.
std::string mev_xml_element(const char* tag, const std::string& text);
// A fixed-width field of a record, up to its first zero byte.
std::string mev_field_text(const char* field, size_t width);
