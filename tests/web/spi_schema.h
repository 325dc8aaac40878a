#pragma once
// Checks SPI answers against the schema the service publishes in its WSDL, with xmllint: the
// schema is cut out of the WSDL and imported by a small SOAP 1.1 envelope schema of our own
// whose Body must hold one element declared there.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ab::test {

inline bool XmllintAvailable() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// The xs:schema element of the WSDL; it declares its own prefixes.
inline std::string SchemaOfWsdl(const std::string& wsdl) {
  size_t from = wsdl.find("<xs:schema");
  size_t to = wsdl.find("</xs:schema>");
  if (from == std::string::npos || to == std::string::npos) return "";
  return wsdl.substr(from, to + 12 - from);
}

class SpiSchemaCheck {
 public:
  // Writes the schemas into dir; types_namespace as the WSDL names it (UTF-8).
  SpiSchemaCheck(std::filesystem::path dir, const std::string& wsdl,
                 const std::string& types_namespace)
      : dir_(std::move(dir)) {
    std::ofstream(dir_ / "spi.xsd", std::ios::binary) << SchemaOfWsdl(wsdl);
    std::ofstream(dir_ / "envelope.xsd", std::ios::binary)
        << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "targetNamespace=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "elementFormDefault=\"qualified\">"
           "<xs:import namespace=\""
        << types_namespace
        << "\" schemaLocation=\"spi.xsd\"/>"
           "<xs:element name=\"Envelope\"><xs:complexType><xs:sequence>"
           "<xs:element name=\"Header\" minOccurs=\"0\"><xs:complexType><xs:sequence>"
           "<xs:any namespace=\"##other\" processContents=\"lax\" minOccurs=\"0\" "
           "maxOccurs=\"unbounded\"/></xs:sequence></xs:complexType></xs:element>"
           "<xs:element name=\"Body\"><xs:complexType><xs:sequence>"
           "<xs:any namespace=\"##other\" processContents=\"strict\"/>"
           "</xs:sequence></xs:complexType></xs:element>"
           "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  }

  // xmllint's exit status for the answer (0: valid); its messages go to out.
  int Validate(const std::string& answer, std::string* out = nullptr) {
    auto file = dir_ / ("answer" + std::to_string(count_++) + ".xml");
    auto log = dir_ / "xmllint.out";
    std::ofstream(file, std::ios::binary) << answer;
    std::string cmd = "xmllint --noout --schema " + (dir_ / "envelope.xsd").string() + " " +
                      file.string() + " >" + log.string() + " 2>&1";
    int rc = std::system(cmd.c_str());
    if (out) {
      std::ifstream in(log);
      out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return rc;
  }

 private:
  std::filesystem::path dir_;
  int count_ = 0;
};

}  // namespace ab::test
