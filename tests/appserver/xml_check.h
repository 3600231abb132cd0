// Well-formedness of the server's XML answers, by an XML parser.
#pragma once
#include <expat.h>

#include <string>

// True when text is one well-formed XML document; *error says where not.
inline bool xml_well_formed(const std::string& text, std::string* error = nullptr) {
  XML_Parser p = XML_ParserCreate(nullptr);
  const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!ok && error != nullptr)
    *error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(p));
  XML_ParserFree(p);
  return ok;
}
