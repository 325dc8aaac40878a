// The Wireshark plugin against real traffic: a relay between the driver and the double passes
// every datagram on and writes it to a capture file, which tshark then decodes with the plugin.
// What it shows must be what the double sent and received.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"
#include "util/bytes.h"
#include "util/func.h"

namespace ab::e2e {
namespace {

// One relayed datagram, labelled with the ports it would have had if the driver and the double had
// talked directly.
struct Captured {
  uint16_t From = 0, To = 0;
  std::string Bytes;
};

// A UDP relay on loopback: what the driver sends goes on to the double from the relay's port,
// and what the double answers goes back to the driver. Every datagram is recorded as if the two
// had talked directly.
class Relay {
 public:
  // Binds to a kernel-chosen loopback port; if bind fails, port_ stays 0 and no thread starts,
  // which the test sees through Port().
  Relay() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() { Stop(); }

  uint16_t Port() const { return port_; }
  // Where the double listens; set before the driver sends anything.
  void SetServerPort(uint16_t port) { server_port_ = port; }
  // The driver's port, learned from the first datagram not sent by the double; it is 0 until then.
  uint16_t LinkPort() const { return link_port_.load(); }
  // The flag is set and the thread joined before the socket closes, so Run never reads a closed
  // descriptor; a second call finds no thread and fd_ at -1.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Returns a copy taken under the lock, so the caller can read it while Run keeps appending.
  std::vector<Captured> Datagrams() {
    std::lock_guard g(mutex_);
    return captured_;
  }

 private:
  // The 20 ms poll timeout bounds how long Run takes to notice stop_.
  void Run() {
    char buf[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t n = sizeof from;
      const ssize_t got =
          recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) continue;
      const uint16_t from_port = ntohs(from.sin_port);
      const uint16_t server_port = server_port_.load();
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      Captured c;
      c.Bytes.assign(buf, static_cast<size_t>(got));
      // Datagrams from the double's port go to the driver; anything else is taken as the driver's,
      // and its port is remembered for the way back.
      if (from_port == server_port) {
        // A datagram from the double before the driver has sent anything has no destination and is
        // dropped without being recorded.
        if (link_port_ == 0) continue;
        to.sin_port = htons(link_port_);
        // The record names the double's and the driver's ports, not the relay's, so the capture
        // looks like direct traffic.
        c = {server_port, link_port_, c.Bytes};
      } else {
        link_port_ = from_port;
        to.sin_port = htons(server_port);
        c = {from_port, server_port, c.Bytes};
      }
      // The datagram is forwarded first; the lock is held only for the append.
      sendto(fd_, buf, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::lock_guard g(mutex_);
      captured_.push_back(std::move(c));
    }
  }

  // The port fields are atomic because the test thread sets or reads them while Run uses them.
  std::atomic<uint16_t> server_port_{0};
  uint16_t port_ = 0;
  int fd_ = -1;
  std::atomic<uint16_t> link_port_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Captured> captured_;
  std::thread thread_;
};

// Appends big-endian, the byte order of IP and UDP header fields.
void Put16Be(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xFF);
}

// A classic pcap file of raw IPv4 packets (link type 101), loopback to loopback.
void WritePcap(const std::filesystem::path& file, const std::vector<Captured>& datagrams) {
  std::string out;
  auto le32 = [&](uint32_t v) { out.append(test::Le32(static_cast<int32_t>(v))); };
  // Global header: the pcap magic, version, zero timezone and accuracy, snap length 65535 and the
  // link type, all little-endian, which the magic tells readers.
  le32(0xA1B2C3D4);
  out += std::string("\x02\x00\x04\x00", 4);  // version 2.4
  le32(0);
  le32(0);
  le32(65535);
  le32(101);
  // Each packet is stamped one second after the previous, so the timestamps keep capture order.
  uint32_t seconds = 1700000000;
  for (const auto& d : datagrams) {
    std::string ip;
    // A 20-byte IP header with no options plus the 8-byte UDP header plus the payload: 100 payload
    // bytes give 128.
    const size_t total = 20 + 8 + d.Bytes.size();
    ip += "\x45";
    ip += '\0';
    Put16Be(ip, static_cast<uint16_t>(total));
    ip += std::string(4, '\0');  // id, flags, fragment
    ip += "\x40\x11";            // TTL 64, UDP
    ip += std::string(2, '\0');  // checksum, below
    ip += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    // Header checksum: the ten 16-bit words are summed with the checksum field still zero, the
    // carries are folded back into 16 bits, and the one's complement is stored in bytes 10 and 11.
    uint32_t sum = 0;
    for (size_t k = 0; k < 20; k += 2)
      sum += (static_cast<uint8_t>(ip[k]) << 8) | static_cast<uint8_t>(ip[k + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<char>((~sum >> 8) & 0xFF);
    ip[11] = static_cast<char>(~sum & 0xFF);
    Put16Be(ip, d.From);
    Put16Be(ip, d.To);
    Put16Be(ip, static_cast<uint16_t>(8 + d.Bytes.size()));
    Put16Be(ip, 0);  // no UDP checksum
    ip += d.Bytes;
    // Record header: seconds, microseconds, captured length and original length, equal because
    // nothing is truncated.
    le32(seconds++);
    le32(0);
    le32(static_cast<uint32_t>(ip.size()));
    le32(static_cast<uint32_t>(ip.size()));
    out += ip;
  }
  std::ofstream(file, std::ios::binary) << out;
}

// One tshark output line: the source port and seven plugin fields, kept as the text tshark
// printed.
struct Row {
  uint16_t From = 0;
  std::string Kind, Number, Chunk, Count, Ack, Command, Text;
};

// Runs tshark with the Lua plugin, giving it the key table and the double's port as preferences
// and printing one tab-separated line per packet with the first occurrence of each field; stderr
// shares the file, so raw also carries error text for failure messages.
std::vector<Row> Decode(const std::filesystem::path& pcap, const std::string& key_hex,
                        uint16_t port, const std::filesystem::path& dir, std::string& raw) {
  const auto out = dir / "tshark.txt";
  const std::string cmd = std::string("tshark -r '") + pcap.string() + "' -X lua_script:" +
                          AB_DISSECTOR + " -o alarmlink.key_table:" + key_hex +
                          " -o alarmlink.udp_port:" + std::to_string(port) +
                          " -T fields -E occurrence=f -e udp.srcport -e alarmlink.kind"
                          " -e alarmlink.message_number -e alarmlink.chunk_number"
                          " -e alarmlink.chunk_count -e alarmlink.ack -e alarmlink.command"
                          " -e alarmlink.text > '" +
                          out.string() + "' 2>&1";
  // The exit status is not checked; a failed run shows up as fewer rows than datagrams.
  std::system(cmd.c_str());
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  raw = ss.str();
  std::vector<Row> rows;
  std::istringstream lines(raw);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cols;
    size_t start = 0;
    // Splitting at every tab keeps empty fields, so a packet lacking some field still yields eight
    // columns.
    for (;;) {
      const size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Lines of any other shape, such as tshark warnings, are skipped.
    if (cols.size() != 8) continue;
    Row r;
    r.From = static_cast<uint16_t>(std::atoi(cols[0].c_str()));
    r.Kind = cols[1];
    r.Number = cols[2];
    r.Chunk = cols[3];
    r.Count = cols[4];
    r.Ack = cols[5];
    r.Command = cols[6];
    r.Text = cols[7];
    rows.push_back(r);
  }
  return rows;
}

TEST(DissectorTest, DecodesRegistrationTableRequestAckAndAMultiChunkText) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark absent";
  // A key table of our own, so that nothing decodes without the preference.
  KeyTable table{};
  for (int k = 0; k < 256; ++k) table[k] = static_cast<uint8_t>((k * 7 + 3) & 0xFF);
  const std::string hex = BytesToHex(table);
  // The double in this process and the driver (through setup.ini below) share this hex; Restore
  // resets the process-wide table when the test exits, including an early ASSERT return.
  ASSERT_TRUE(SetKeyTable1FromHex(hex));  // the double in this process uses it too
  struct Restore {
    ~Restore() { ResetKeyTable1(); }
  } restore;

  Relay relay;
  ASSERT_NE(relay.Port(), 0);
  BridgeConfig config;
  // The driver is aimed at the relay; the relay learns the double's port before Launch, so the
  // driver's first datagram already has a destination.
  config.ServerPort = relay.Port();
  config.ExtraIni = "[ServerHost]\nKeyTable=" + hex + "\n";
  Bridge bridge(SampleData(), config);
  MsgServer& server = bridge.Server();
  const uint16_t server_port = server.LocalEndpoint().Port;
  relay.SetServerPort(server_port);
  bridge.Launch();
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();

  // A text of three chunks from the server (960 data bytes each at most).
  const std::string note = "{\"$c$\":\"operatornote\",\"text\":\"" + std::string(2000, 'n') + "\"}";
  // The count taken before sending makes the wait end only after this note's transfer has finished
  // and the double is idle.
  const int64_t done = server.TransfersDone();
  server.SendMessage(note);
  ASSERT_TRUE(WaitFor([&] { return server.TransfersDone() > done && server.Idle(); }, 10s));
  std::this_thread::sleep_for(200ms);  // the last acknowledgements pass the relay
  // Stopping the relay freezes the capture, so every datagram decoded below was also forwarded.
  relay.Stop();
  const auto datagrams = relay.Datagrams();
  const uint16_t link_port = relay.LinkPort();
  ASSERT_FALSE(datagrams.empty());

  const auto pcap = bridge.Dir() / "link.pcap";
  WritePcap(pcap, datagrams);
  std::string raw;
  // Every captured datagram must decode to exactly one row; the plugin is given the double's port
  // because the capture shows the direct ports.
  const auto rows = Decode(pcap, hex, server_port, bridge.Dir(), raw);
  ASSERT_EQ(rows.size(), datagrams.size()) << raw;

  const auto reg = bridge.Received("reg");
  const auto database = bridge.Received("database");
  ASSERT_FALSE(reg.empty());
  ASSERT_FALSE(database.empty());
  const Row* registration = nullptr;
  const Row* request = nullptr;
  const Row* whole_note = nullptr;
  int note_chunks = 0;
  for (const auto& r : rows) {
    EXPECT_FALSE(r.Kind.empty()) << "undecoded datagram\n" << raw;
    // Only the first registration and the first request from the driver are kept, to match front()
    // of the double's own records.
    if (r.From == link_port && r.Command == "reg" && !registration) registration = &r;
    if (r.From == link_port && r.Command == "database" && !request) request = &r;
    // Kind "0" with count 3 marks a chunk of the three-chunk note; resent chunks can push the
    // tally past three, hence the GE check below.
    if (r.From == server_port && r.Kind == "0" && r.Count == "3") ++note_chunks;
    if (r.From == server_port && r.Command == "operatornote") whole_note = &r;
  }
  ASSERT_NE(registration, nullptr) << raw;
  EXPECT_EQ(registration->Text, reg.front());
  EXPECT_EQ(registration->Count, "1");
  ASSERT_NE(request, nullptr) << raw;
  EXPECT_EQ(request->Text, database.front());

  // The server's acknowledgement of the registration's only chunk.
  bool acked = false;
  // The acknowledgement is kind "255" from the double, carrying the registration's message number
  // and an ack field naming chunk 1.
  for (const auto& r : rows) {
    acked |= r.From == server_port && r.Kind == "255" && r.Number == registration->Number &&
             r.Ack == "message " + registration->Number + " chunk 1";
  }
  EXPECT_TRUE(acked) << raw;

  EXPECT_GE(note_chunks, 3);
  ASSERT_NE(whole_note, nullptr) << raw;
  EXPECT_EQ(whole_note->Text, note);
}

}  // namespace
}  // namespace ab::e2e
