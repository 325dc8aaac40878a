#pragma once
// The WSDL 1.1 document of the SPI service, with the XSD of its messages, describing the three
// requests as the service reads them and the answers as it writes them.

#include <string>
#include <string_view>

namespace ab {

// The document in UTF-8. types_namespace and endpoint are Windows-1251 configuration texts;
// endpoint is the full address of /spi. The schema element declares every prefix it uses, so
// it can be taken out and used alone.
std::string SpiWsdl(std::string_view types_namespace, std::string_view endpoint);

// True for the query of a WSDL request ("wsdl", any letter case).
bool IsWsdlQuery(std::string_view query);

}  // namespace ab
