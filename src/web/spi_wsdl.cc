/*
 * Produces the description served for a WSDL query: one fixed WSDL 1.1 text joined from kHead,
 * kSchema and kTail, with the @NS@ and @ENDPOINT@ markers filled in. The schema matches what
 * spi_service reads and writes, including its text-level limits on requests, so clients generated
 * from it send bodies that the substring reader accepts. SpiWsdl escapes both configuration values
 * for XML while they are still Windows-1251, then converts them to UTF-8, because the rest of the
 * document is ASCII under a UTF-8 declaration. IsWsdlQuery decides when this document is sent
 * instead of a service answer.
 */
#include "web/spi_wsdl.h"

#include <cctype>

#include "util/codepage.h"
#include "util/json.h"

namespace ab {
namespace {

// The schema. Elements below the request and answer elements are unqualified, as the service
// writes and reads them without a prefix; "@NS@" stands for the types namespace.
constexpr char kSchema[] = R"xsd(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:tns="@NS@" targetNamespace="@NS@" elementFormDefault="unqualified" attributeFormDefault="unqualified">
<xs:simpleType name="Coordinate">
<xs:annotation><xs:documentation>Six decimals with a full stop; 0.000000 for none.</xs:documentation></xs:annotation>
<xs:restriction base="xs:string"><xs:pattern value="-?[0-9]+\.[0-9]{6}|-?(inf|nan)"/></xs:restriction>
</xs:simpleType>
<xs:complexType name="ObjRef">
<xs:attribute name="id" type="xs:int" use="required"/>
</xs:complexType>
<xs:complexType name="ObjectsRequest">
<xs:sequence><xs:element name="Obj" type="tns:ObjRef" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
</xs:complexType>
<xs:complexType name="AckRequest">
<xs:attribute name="id" type="xs:int" use="required"/>
</xs:complexType>
<xs:element name="GetObjectsReq" type="tns:ObjectsRequest">
<xs:annotation><xs:documentation>No Obj: every served object as Obj. With Obj: ObjDesc for each id served, in request order.</xs:documentation></xs:annotation>
</xs:element>
<xs:element name="GetCurrentStateReq" type="tns:ObjectsRequest"/>
<xs:element name="SendAckReq" type="tns:AckRequest">
<xs:annotation><xs:documentation>The id must be the first attribute. An object that does not exist gets an empty HTTP answer.</xs:documentation></xs:annotation>
</xs:element>
<xs:complexType name="ObjSummary">
<xs:attribute name="id" type="xs:int" use="required"/>
<xs:attribute name="tsLastUpdate" type="xs:long" use="required"/>
</xs:complexType>
<xs:complexType name="Contact">
<xs:attribute name="fio" type="xs:string" use="required"/>
<xs:attribute name="phone" type="xs:string" use="required"/>
<xs:attribute name="addInfo" type="xs:string" use="required"/>
</xs:complexType>
<xs:complexType name="Maintainer">
<xs:attribute name="name" type="xs:string" use="required"/>
<xs:attribute name="phone" type="xs:string" use="required"/>
<xs:attribute name="address" type="xs:string" use="required"/>
</xs:complexType>
<xs:complexType name="ObjDesc">
<xs:sequence>
<xs:element name="Contacts" type="tns:Contact" minOccurs="0" maxOccurs="unbounded"/>
<xs:element name="Maintainer" type="tns:Maintainer"/>
</xs:sequence>
<xs:attribute name="id" type="xs:int" use="required"/>
<xs:attribute name="name" type="xs:string" use="required"/>
<xs:attribute name="type" type="xs:string" use="required"/>
<xs:attribute name="address" type="xs:string" use="required"/>
<xs:attribute name="lat" type="tns:Coordinate" use="required"/>
<xs:attribute name="lon" type="tns:Coordinate" use="required"/>
</xs:complexType>
<xs:complexType name="ObjectsAnswer">
<xs:annotation><xs:documentation>Either Obj elements (list) or ObjDesc elements (descriptions), never both.</xs:documentation></xs:annotation>
<xs:sequence>
<xs:element name="Obj" type="tns:ObjSummary" minOccurs="0" maxOccurs="unbounded"/>
<xs:element name="ObjDesc" type="tns:ObjDesc" minOccurs="0" maxOccurs="unbounded"/>
</xs:sequence>
</xs:complexType>
<xs:complexType name="Status">
<xs:attribute name="code" type="xs:long" use="required"/>
<xs:attribute name="ts" type="xs:long" use="required"/>
</xs:complexType>
<xs:complexType name="Code">
<xs:attribute name="id" type="xs:long" use="required"/>
<xs:attribute name="ts" type="xs:long" use="required"/>
</xs:complexType>
<xs:complexType name="Sensor">
<xs:sequence><xs:element name="Code" type="tns:Code"/></xs:sequence>
<xs:attribute name="id" type="xs:string" use="required"/>
<xs:attribute name="location" type="xs:string" use="required"/>
</xs:complexType>
<xs:complexType name="ObjState">
<xs:sequence>
<xs:element name="Status" type="tns:Status"/>
<xs:element name="Sensor" type="tns:Sensor"/>
</xs:sequence>
<xs:attribute name="id" type="xs:int" use="required"/>
</xs:complexType>
<xs:complexType name="StatesAnswer">
<xs:sequence><xs:element name="ObjState" type="tns:ObjState" minOccurs="0" maxOccurs="unbounded"/></xs:sequence>
</xs:complexType>
<xs:complexType name="AckState">
<xs:sequence><xs:element name="Status" type="tns:Status"/></xs:sequence>
<xs:attribute name="id" type="xs:int" use="required"/>
</xs:complexType>
<xs:complexType name="AckAnswer">
<xs:sequence><xs:element name="ObjState" type="tns:AckState"/></xs:sequence>
</xs:complexType>
<xs:element name="GetObjectsRes" type="tns:ObjectsAnswer"/>
<xs:element name="GetCurrentStateRes" type="tns:StatesAnswer"/>
<xs:element name="SendAckRes" type="tns:AckAnswer"/>
</xs:schema>)xsd";

// The documentation states the reader's limits: ReadRequestIds looks for the literal text
// "<ns:Name>", so another prefix or an attribute on the request's start tag leaves it
// unrecognised, and only double quotes delimit values.
constexpr char kHead[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:tns="@NS@" targetNamespace="@NS@" name="SpiService">
<wsdl:documentation>SOAP 1.1, document/literal. Requests are read as text: the request element must carry the prefix ns, bound on an enclosing element (the Envelope), with no attribute on its own start tag, and attribute values in double quotes.</wsdl:documentation>
<wsdl:types>
)";

// All three operations share one binding with an empty soapAction, which fits a service that tells
// requests apart by their body alone; the @ENDPOINT@ marker becomes the port's address.
constexpr char kTail[] = R"(
</wsdl:types>
<wsdl:message name="GetObjectsRequest"><wsdl:part name="body" element="tns:GetObjectsReq"/></wsdl:message>
<wsdl:message name="GetObjectsResponse"><wsdl:part name="body" element="tns:GetObjectsRes"/></wsdl:message>
<wsdl:message name="GetCurrentStateRequest"><wsdl:part name="body" element="tns:GetCurrentStateReq"/></wsdl:message>
<wsdl:message name="GetCurrentStateResponse"><wsdl:part name="body" element="tns:GetCurrentStateRes"/></wsdl:message>
<wsdl:message name="SendAckRequest"><wsdl:part name="body" element="tns:SendAckReq"/></wsdl:message>
<wsdl:message name="SendAckResponse"><wsdl:part name="body" element="tns:SendAckRes"/></wsdl:message>
<wsdl:portType name="SpiPortType">
<wsdl:operation name="GetObjects"><wsdl:input message="tns:GetObjectsRequest"/><wsdl:output message="tns:GetObjectsResponse"/></wsdl:operation>
<wsdl:operation name="GetCurrentState"><wsdl:input message="tns:GetCurrentStateRequest"/><wsdl:output message="tns:GetCurrentStateResponse"/></wsdl:operation>
<wsdl:operation name="SendAck"><wsdl:input message="tns:SendAckRequest"/><wsdl:output message="tns:SendAckResponse"/></wsdl:operation>
</wsdl:portType>
<wsdl:binding name="SpiBinding" type="tns:SpiPortType">
<soap:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>
<wsdl:operation name="GetObjects"><soap:operation soapAction="" style="document"/><wsdl:input><soap:body use="literal"/></wsdl:input><wsdl:output><soap:body use="literal"/></wsdl:output></wsdl:operation>
<wsdl:operation name="GetCurrentState"><soap:operation soapAction="" style="document"/><wsdl:input><soap:body use="literal"/></wsdl:input><wsdl:output><soap:body use="literal"/></wsdl:output></wsdl:operation>
<wsdl:operation name="SendAck"><soap:operation soapAction="" style="document"/><wsdl:input><soap:body use="literal"/></wsdl:input><wsdl:output><soap:body use="literal"/></wsdl:output></wsdl:operation>
</wsdl:binding>
<wsdl:service name="SpiService">
<wsdl:port name="SpiPort" binding="tns:SpiBinding"><soap:address location="@ENDPOINT@"/></wsdl:port>
</wsdl:service>
</wsdl:definitions>
)";

// Each search resumes after the text just inserted, so a replacement that holds the marker itself
// is not scanned again. Example: replacing "@NS@" at offset 10 with a 5-character value resumes
// the search at offset 15. Callers here always pass non-empty markers.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string SpiWsdl(std::string_view types_namespace, std::string_view endpoint) {
  // "@NS@" occurs in kHead and in kSchema, so one pass fills the namespace into the definitions
  // root and into the schema's own declarations alike.
  std::string doc = std::string(kHead) + kSchema + kTail;
  // Escaping comes before conversion, so an ampersand, angle bracket or quote in the configured
  // text stays valid inside the attribute value it lands in.
  ReplaceAll(doc, "@NS@", Cp1251ToUtf8(XmlEscape(types_namespace)));
  ReplaceAll(doc, "@ENDPOINT@", Cp1251ToUtf8(XmlEscape(endpoint)));
  return doc;
}

// The query must be exactly four characters, compared without regard to case: "WSDL" and "Wsdl"
// match, "wsdl=1" does not. The cast to unsigned char keeps bytes above 127, common in
// Windows-1251 text, valid input for std::tolower.
bool IsWsdlQuery(std::string_view query) {
  if (query.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(query[i])) != "wsdl"[i]) return false;
  }
  return true;
}

}  // namespace ab
