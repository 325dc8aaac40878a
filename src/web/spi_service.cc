/*
 * Answers the three SPI requests by substring search over the request body instead of an XML
 * parse. AnswerSpi picks the request kind, reads ids with ReadRequestIds or ReadAckId, finds rows
 * with FindObject and builds the SOAP envelope from literal fragments, escaping table and settings
 * texts. ServeSpi runs AnswerSpi under the controller's lock, queues any acknowledgement command,
 * logs the Windows-1251 answer and returns it converted to UTF-8. The selected row is shared
 * state: each reader selects its row right before reading, because FindObject leaves the table at
 * the last row it checked.
 */
#include "web/spi_service.h"

#include <cstdint>

#include "util/codepage.h"
#include "util/json.h"
#include "util/log_text.h"
#include "web/object_columns.h"
#include "web/request_text.h"

namespace ab {
namespace {

// "Отправлен наряд в МЧС" in Windows-1251.
constexpr char kAckText[] =
    "\xce\xf2\xef\xf0\xe0\xe2\xeb\xe5\xed \xed\xe0\xf0\xff\xe4 \xe2 \xcc\xd7\xd1";

// The namespace as an attribute value (Windows-1251).
std::string NamespaceValue(const WebSettings& s) { return XmlEscape(SpiNamespace(s)); }

// Binds the ns prefix on the envelope itself, so the elements below each answer element can be
// written without a prefix of their own.
std::string EnvelopeStart(const WebSettings& s) {
  return std::string("<soapenv:Envelope xmlns:soapenv=\"") + kSoapEnvelopeNamespace +
         "\" xmlns:ns=\"" + NamespaceValue(s) + "\"><soapenv:Header/><soapenv:Body>";
}

constexpr char kEnvelopeEnd[] = "</soapenv:Body></soapenv:Envelope>";

// Appends name="value" after a space with no escaping; here it gets record numbers, codes,
// timestamps and coordinates, while free text goes through AttrText, which escapes first.
void Attr(std::string& out, std::string_view name, std::string_view raw_value) {
  out.push_back(' ');
  out += name;
  out += "=\"";
  out += raw_value;
  out.push_back('"');
}

void AttrText(std::string& out, std::string_view name, std::string_view text) {
  Attr(out, name, XmlEscape(text));
}

// Served objects are those with the kObjectServed bit set; only these are listed, described or
// given a state.
bool Selected(WebTable& o) { return BitSet(o, kObjectServed); }

// First view row of "object" with the number (and selected, when asked); 0 when none.
int32_t FindObject(WebTable& o, int32_t id, bool selected_only) {
  // View rows run from 1 to Count(), so 0 can mean "not found"; the scan is linear, and each
  // requested id costs a full pass over the view.
  int32_t count = o.Count();
  for (int32_t i = 1; i <= count; ++i) {
    o.SelectViewRow(i);
    if (o.AsInteger(kRecordNumber) == id && (!selected_only || Selected(o))) return i;
  }
  return 0;
}

std::string StateCode(WebTable& o) {
  // The stored code is widened to 64 bits before adding 1, so a stored 0 is sent as "1" and
  // INT32_MAX cannot overflow.
  return std::to_string(static_cast<int64_t>(o.AsInteger(object_column::kStateCode)) + 1);
}

std::string Millis(WebTable& o, int32_t field) {
  // Multiplies by 1000 in 64 bits: a stored 1700000000 gives "1700000000000", which would not fit
  // in 32 bits.
  return std::to_string(static_cast<uint64_t>(o.AsCardinal(field)) * 1000);
}

std::string ObjectsList(WebTable& o) {
  std::string out = "<ns:GetObjectsRes>";
  int32_t count = o.Count();
  for (int32_t i = 1; i <= count; ++i) {
    o.SelectViewRow(i);
    // Unserved rows are skipped, so the list holds only served objects, in view order.
    if (!Selected(o)) continue;
    out += "<Obj";
    Attr(out, "id", o.AsString(kRecordNumber));
    Attr(out, "tsLastUpdate", Millis(o, object_column::kPassportTime));
    out += "/>";
  }
  return out + "</ns:GetObjectsRes>";
}

std::string ObjectsDescription(const WebTableSet& t, const WebSettings& s,
                               const std::vector<int32_t>& ids) {
  std::string out = "<ns:GetObjectsRes>";
  WebTable& o = *t.Objects;
  for (int32_t id : ids) {
    // Ids not found among served objects are dropped without a trace; the answer keeps request
    // order, and a repeated id is described again.
    int32_t row = FindObject(o, id, true);
    if (row == 0) continue;
    o.SelectViewRow(row);
    out += "<ObjDesc";
    Attr(out, "id", o.AsString(kRecordNumber));
    using namespace object_column;
    AttrText(out, "name", o.AsString(kName));
    AttrText(out, "type", o.AsString(kType));
    AttrText(out, "address", o.AsString(kAddressStart) + " " + o.AsString(kAddressMiddle) + " " +
                                 o.AsString(kAddressEnd));
    Attr(out, "lat", FormatCoordinate(o.AsFloat(kLatitude)));
    Attr(out, "lon", FormatCoordinate(o.AsFloat(kLongitude)));
    out.push_back('>');
    // Person lists are indexed by record number minus MinObjectRecord: with MinObjectRecord 100,
    // record 103 reads list 3. An offset out of range or a missing table just leaves out the
    // Contacts elements.
    int64_t k = static_cast<int64_t>(o.AsInteger(kRecordNumber)) - t.MinObjectRecord;
    if (t.ObjectPersons && t.Persons && k >= 0 &&
        k < static_cast<int64_t>(t.ObjectPersons->size())) {
      for (int32_t r : (*t.ObjectPersons)[static_cast<size_t>(k)]) {
        // The list entries are physical row numbers, not view rows, hence SelectPhysicalRow.
        t.Persons->SelectPhysicalRow(r);
        out += "<Contacts";
        AttrText(out, "fio", t.Persons->AsString(person_column::kFullName));
        AttrText(out, "phone", t.Persons->AsString(person_column::kMobilePhone));
        AttrText(out, "addInfo", t.Persons->AsString(person_column::kPosition));
        out += "/>";
      }
    }
    // Each description ends with the same Maintainer element, built from the settings.
    out += "<Maintainer";
    AttrText(out, "name", s.CompanyName);
    AttrText(out, "phone", s.CompanyPhone);
    AttrText(out, "address", s.CompanyAddress);
    out += "/></ObjDesc>";
  }
  return out + "</ns:GetObjectsRes>";
}

std::string CurrentStates(WebTable& o, const WebSettings& s, const std::vector<int32_t>& ids) {
  std::string out = "<ns:GetCurrentStateRes xmlns:ns=\"" + NamespaceValue(s) + "\">";
  for (int32_t id : ids) {
    int32_t row = FindObject(o, id, true);
    if (row == 0) continue;
    o.SelectViewRow(row);
    // Code and timestamp are read once and written twice, in Status and again in the Sensor's
    // Code.
    std::string code = StateCode(o);
    std::string ts = Millis(o, object_column::kStateTime);
    out += "<ObjState";
    Attr(out, "id", o.AsString(kRecordNumber));
    out += "><Status";
    Attr(out, "code", code);
    Attr(out, "ts", ts);
    out += "/><Sensor";
    AttrText(out, "id", o.AsString(object_column::kSensorId));
    AttrText(out, "location", o.AsString(object_column::kSensorLocation));
    out += "><Code";
    Attr(out, "id", code);
    Attr(out, "ts", ts);
    out += "/></Sensor></ObjState>";
  }
  return out + "</ns:GetCurrentStateRes>";
}

}  // namespace

std::string_view SpiNamespace(const WebSettings& settings) {
  return settings.SpiNamespace.empty() ? std::string_view(kSpiTypesNamespace)
                                       : std::string_view(settings.SpiNamespace);
}

// Example: for element GetObjectsReq and a body with <ns:GetObjectsReq><Obj id="5"/><Obj
// id="x"/></ns:GetObjectsReq>, the text between the tags yields "5" and "x", giving [5, 0]. A
// missing open or close tag gives an empty list. With an odd number of quotes, the last value runs
// to the end of the text.
std::vector<int32_t> ReadRequestIds(std::string_view body, std::string_view element) {
  std::vector<int32_t> ids;
  std::string open = "<ns:" + std::string(element) + ">";
  std::string close = "</ns:" + std::string(element) + ">";
  size_t start = body.find(open);
  if (start == std::string_view::npos) return ids;
  start += open.size();
  size_t end = body.find(close, start);
  if (end == std::string_view::npos) return ids;
  std::string_view text = body.substr(start, end - start);
  for (;;) {
    size_t q1 = text.find('"');
    if (q1 == std::string_view::npos) break;
    text.remove_prefix(q1 + 1);
    size_t q2 = text.find('"');
    ids.push_back(ParseInt32Or0(text.substr(0, q2)));
    if (q2 == std::string_view::npos) break;
    text.remove_prefix(q2 + 1);
  }
  return ids;
}

int32_t ReadAckId(std::string_view body) {
  // Only the first SendAckReq is read, and the first double quote after its tag must open the id;
  // with no quote the result is 0.
  size_t p = body.find("<ns:SendAckReq");
  if (p == std::string_view::npos) return 0;
  std::string_view text = body.substr(p);
  size_t q1 = text.find('"');
  if (q1 == std::string_view::npos) return 0;
  text.remove_prefix(q1 + 1);
  return ParseInt32Or0(text.substr(0, text.find('"')));
}

std::string AckMessage(WebTable& o, std::string_view user_name) {
  // Builds the JSON text by concatenation; the name field and the user name go through JsonEscape,
  // while the typeo and number fields are inserted as stored.
  std::string m = "{\"ty\":\"7F01\",\"so\":{\"sy:by\":\"";
  m += o.AsStringByName("typeo");
  m += "\",\"nu:in\":\"";
  m += o.AsStringByName("number");
  m += "\",\"co:st,4\":\"0077\",\"cl:wo\":\"32\",\"na:st\":\"";
  m += JsonEscape(o.AsStringByName("name"));
  m += "\",\"de:st\":\"";
  m += kAckText;
  m += "\",\"us:st\":\"";
  m += JsonEscape(user_name);
  m += "\"}}";
  return m;
}

SpiResult AnswerSpi(const WebTableSet& t, const WebSettings& s, std::string_view body) {
  SpiResult r;
  // With no object table there is no answer and no command.
  if (!t.Objects) return r;
  WebTable& o = *t.Objects;
  std::string element;
  // SendAckReq is tested first, so a body that names several requests is taken as an
  // acknowledgement. An unknown object leaves both the Command and the element empty.
  if (body.find("ns:SendAckReq") != std::string_view::npos) {
    int32_t id = ReadAckId(body);
    int32_t row = FindObject(o, id, false);
    if (row != 0) {
      o.SelectViewRow(row);
      r.Command = "{\"$c$\":\"netwritesoobe\",\"command\":\"netwritesoobe\",\"data\":[" +
                  AckMessage(o, s.HttpUserName) + "]}";
      // Selects the row again before reading its state, so the answer does not depend on where
      // AckMessage's reads left the table.
      o.SelectViewRow(row);
      element = "<ns:SendAckRes xmlns:ns=\"" + NamespaceValue(s) + "\"><ObjState";
      Attr(element, "id", std::to_string(id));
      element += "><Status";
      Attr(element, "code", StateCode(o));
      Attr(element, "ts", Millis(o, object_column::kStateTime));
      element += "/></ObjState></ns:SendAckRes>";
    }
  } else if (body.find("ns:GetObjectsReq") != std::string_view::npos) {
    // Any "<Obj" in the body asks for descriptions of the listed ids; without one, every served
    // object is listed with its update time.
    element = body.find("<Obj") == std::string_view::npos
                  ? ObjectsList(o)
                  : ObjectsDescription(t, s, ReadRequestIds(body, "GetObjectsReq"));
  }
  // Only a body left unanswered above is looked at again.
  if (element.empty() && body.find("GetCurrentStateReq") != std::string_view::npos) {
    element = CurrentStates(o, s, ReadRequestIds(body, "GetCurrentStateReq"));
  }
  // An empty element means no answer body at all, not an empty envelope.
  if (!element.empty()) r.Answer = EnvelopeStart(s) + element + kEnvelopeEnd;
  return r;
}

std::string ServeSpi(WebContext& ctx, std::string_view body) {
  // One lock hold covers building the answer, queuing the command and writing the log, as
  // AnswerSpi requires of its caller.
  ContextLock hold(ctx);
  SpiResult r = AnswerSpi(ctx.Tables(), ctx.Settings(), body);
  if (!r.Command.empty()) ctx.PushOutQueue(r.Command);
  if (r.Answer.empty()) return {};
  // Table texts come from the server: none may break the log line either.
  ctx.WriteDailyLog(">" + EscapeControlBytes(r.Answer));
  // The answer is built in Windows-1251 and converted here as one piece.
  return Cp1251ToUtf8(r.Answer);
}

}  // namespace ab
