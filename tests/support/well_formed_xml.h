// Whether bytes are a well-formed XML document with well-formed namespaces, as a reader other
// than our own judges it: libxml2, with no network, no external DTD and no error output.
#pragma once

#include <libxml/parser.h>

#include <climits>
#include <string_view>

namespace tavlo::test {

inline bool well_formed_xml(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  xmlInitParser();
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return false;
  xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool ok = doc != nullptr && context->wellFormed && context->nsWellFormed;
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(context);
  return ok;
}

}  // namespace tavlo::test
