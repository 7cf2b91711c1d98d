// What the update tests make for themselves: an Ed25519 signing key and the
// signatures of packages (OpenSSL), tar archives (libarchive), a copy of
// bfx-headless in a program folder of its own, and a fake update server
// (app/tests/fake_updates.py) on 127.0.0.1 over TLS with a test authority.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/fake_google.hpp"
#include "app/updates/feed.hpp"
#include "app/updates/package.hpp"
#include "core/json.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_test::updates {

namespace fs = std::filesystem;
using bfx_core::json::Json;

// Each Signer makes a new key pair, so two of them in a test stand for the right key and a foreign
// one. public_key gives what the verifying side needs; sign builds a whole signature envelope, and
// sign_text signs any text, which lets tests assemble faulty envelopes.
class Signer {
 public:
  Signer() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    // If a step fails, key_ stays null. On success key_ takes over the key that made points to and
    // frees it later.
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &made) == 1) key_.reset(made);
  }
  std::string public_key() const {
    // An Ed25519 public key is 32 raw bytes, which become 44 Base64 characters.
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return brimcott_framesift_lib::updates::base64_encode(raw);
  }
  // The Ed25519 signature of `message`, Base64.
  std::string sign_text(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An Ed25519 signature is always 64 bytes.
    std::string out(64, '\0');
    std::size_t size = out.size();
    // No digest is named because Ed25519 does its own hashing; OpenSSL requires it to be null
    // here, and the message has to be given in one call as below.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return brimcott_framesift_lib::updates::base64_encode(out);
  }
  // The manifest's "signature" of a package: the four lines, Base64.
  std::string sign(const std::string& version, const std::string& package) const {
    // The signature covers these three lines with their line feeds. The ed25519 line is added
    // afterwards and cannot cover itself.
    const std::string lines = "movra update signature 1\nversion " + version + "\nsha256 " +
                              brimcott_framesift_lib::updates::sha256_hex(package) + "\n";
    return brimcott_framesift_lib::updates::base64_encode(lines + "ed25519 " + sign_text(lines) + "\n");
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// The tests fill this by position, as in {"bin/movra", Entry::Kind::File, "x", 0755}, so the order
// of the members must stay. Nothing checks the path, which lets a test write names that an
// installer has to refuse.
struct Entry {
  enum class Kind { File, Folder, Link, HardLink, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes, a link's target
  unsigned mode = 0644;
};

enum class Compression { None, Gzip, Xz, Zstd };

// Packs the entries in the given order, duplicates included, and returns the archive's bytes. The
// order matters to tests in which a link comes before a file that is written through it.
inline std::string make_archive(const std::vector<Entry>& entries, Compression compression = Compression::Gzip) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  // At most one compression filter is added; with None the result is a bare tar.
  switch (compression) {
    case Compression::Gzip:
      archive_write_add_filter_gzip(writer.get());
      break;
    case Compression::Xz:
      archive_write_add_filter_xz(writer.get());
      break;
    case Compression::Zstd:
      archive_write_add_filter_zstd(writer.get());
      break;
    case Compression::None:
      break;
  }
  // libarchive writes into a buffer of fixed size that cannot grow. One MiB covers the overhead,
  // and each entry adds its content and 4096 bytes for headers and padding: a single 1 MiB file
  // gets 2,101,248 bytes.
  std::size_t capacity = 1 << 20;
  for (const auto& e : entries) capacity += e.content.size() + 4096;
  std::string out(capacity, '\0');
  // libarchive keeps the address of this variable and updates it as it writes, so it must live
  // until the archive is closed.
  std::size_t used = 0;
  archive_write_open_memory(writer.get(), out.data(), out.size(), &used);
  for (const auto& e : entries) {
    // A new entry each time, so no link target or size carries over from the one before.
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The tar header states the size, so it must be set before the header is written.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Entry::Kind::Link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      case Entry::Kind::HardLink:
        // A hard link is a regular entry that names another path and has no data of its own.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
      case Entry::Kind::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    archive_write_header(writer.get(), entry.get());
    // Only files have data; for links, content was already used as the target.
    if (e.kind == Entry::Kind::File && !e.content.empty()) {
      archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
  }
  // Closing writes out what the compressor still holds and the end of the archive. Before that,
  // used would be too small and the cut below would lose the end.
  archive_write_close(writer.get());
  out.resize(used);
  return out;
}

inline std::string read_file(const fs::path& path) { return fake_google::slurp(path); }

inline void write_file(const fs::path& path, const std::string& bytes) {
  // Replaces what the file held. The stream is a temporary and closes at the end of the statement,
  // so the bytes can be read by other code or processes once this returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// <root>/versions/<version>/bin/bfx-headless, a copy of the built program,
// and <root>/current -> versions/<version>.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& version = "0.6.9") {
    const fs::path bin = root() / "versions" / version / "bin";
    fs::create_directories(bin);
    fs::copy_file(bfx_test::built_file("bfx-headless"), bin / "bfx-headless");
    // A relative target, as in the layout the updater itself makes.
    fs::create_directory_symlink("versions/" + version, root() / "current");
  }
  fs::path root() const { return dir_.path() / "app.brimcott.framesift"; }
  // The path through current, which leads to another version once an update has moved the link.
  fs::path program() const { return root() / "current" / "bin" / "bfx-headless"; }
  // The path inside one version's folder, which stays the same when current moves.
  fs::path running(const std::string& version = "0.6.9") const {
    return root() / "versions" / version / "bin" / "bfx-headless";
  }

 private:
  TempDir dir_{"bfx-program"};
};

class FakeUpdates {
 public:
  FakeUpdates() {
    const std::string d = dir_.path().string();
    // Makes an authority, a server key with a request, and a certificate signed by that authority.
    // The && chain stops at the first failing step. The subjectAltName entry is needed because
    // clients connect to an IP address and check it there, not in the common name.
    fake_google::run(
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=fake-updates-ca 2>/dev/null && openssl req -newkey ec -pkeyopt "
        "ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in server.csr -CA ca.pem -CAkey "
        "ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf 2>/dev/null");
    pid_ = fake_google::spawn(
        {"python3", bfx_test::source_path("app/tests/fake_updates.py").string(), d, "--lifetime", "240"},
        dir_.path() / "fake.out");
    // The server picks its port and reports it in port.json; this waits up to 200 times 50 ms, ten
    // seconds in all.
    for (int i = 0; i < 200 && !fs::exists(dir_.path() / "port.json"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the file is missing or unreadable, the port stays 0 and ready() is false, so tests should
    // ask ready() before they use base().
    if (auto ports = bfx_core::json::parse(read_file(dir_.path() / "port.json"))) {
      port_ = (*ports)["port"].get<std::uint16_t>();
    }
  }
  ~FakeUpdates() { fake_google::stop(pid_); }
  bool ready() const { return port_ != 0; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  fs::path ca_file() const { return dir_.path() / "ca.pem"; }

  // The file BFX_UPDATE_TEST names; `extra` adds or replaces keys.
  fs::path settings(const std::string& public_key, Json extra = Json::object()) const {
    // Both delays are ten minutes, so a test that wants the background check to run within its
    // time passes shorter ones in extra.
    Json out = {{"server", base()},
                {"publicKey", public_key},
                {"caFile", ca_file().string()},
                {"firstDelayMs", 600000},
                {"intervalMs", 600000}};
    for (auto& [k, v] : extra.items()) out[k] = v;
    // Each call gets a new file name, so settings handed out earlier stay as they were.
    const fs::path path = dir_.path() / ("settings-" + std::to_string(++files_) + ".json");
    write_file(path, out.dump());
    return path;
  }
  void answer(int status, const Json& body = nullptr, int delay_ms = 0) const {
    // The server's next answers come from this file; a later call replaces the earlier one as a
    // whole.
    write_file(dir_.path() / "answer.json", Json{{"status", status}, {"body", body}, {"delayMs", delay_ms}}.dump());
  }
  void package(const std::string& bytes, const Json& how = Json::object()) const {
    write_file(dir_.path() / "package.bin", bytes);
    write_file(dir_.path() / "package.json", how.dump());
  }
  // A manifest offering `version` at this server's /package.
  Json manifest(const std::string& version, const std::string& signature, Json extra = Json::object()) const {
    Json out = {{"version", version},
                {"notes", "Fixes"},
                {"platforms",
                 {{"linux-" + brimcott_framesift_lib::updates::machine() + "-archive",
                   {{"url", base() + "/package"}, {"signature", signature}}}}}};
    // Replaces top-level keys entirely: an extra "platforms" takes the place of the whole object
    // and is not merged into it.
    for (auto& [k, v] : extra.items()) out[k] = v;
    return out;
  }
  // The times (monotonic seconds) manifest answers were sent, once `count`
  // of them are logged or 5 s have passed: the server logs an answer after
  // sending it, so the client may hold the answer before its line is written.
  std::vector<double> answered(std::size_t count) const {
    std::vector<double> out;
    for (int waited = 0; waited <= 5000; waited += 20) {
      // The log is read from its start each round, so the times found in the round before must go
      // first.
      out.clear();
      std::ifstream in(dir_.path() / "log.jsonl");
      std::string line;
      while (std::getline(in, line)) {
        auto parsed = bfx_core::json::parse(line);
        // A line the server has written only in part does not parse; it is passed over and read
        // again in the next round.
        if (parsed && parsed->contains("done")) out.push_back((*parsed)["done"].get<double>());
      }
      // After the last round the times found so far are returned, perhaps fewer than count, so
      // callers must check the size.
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }
  std::vector<Json> requests(const std::string& path_start) const {
    std::vector<Json> out;
    // Reads the log once without waiting, in the order in which the requests were logged.
    std::ifstream in(dir_.path() / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto parsed = bfx_core::json::parse(line);
      // Arrivals only; the line an answer leaves has "done" instead.
      if (parsed && !parsed->contains("done") && (*parsed)["path"].get<std::string>().starts_with(path_start)) {
        out.push_back(*parsed);
      }
    }
    return out;
  }

 private:
  // The destructor stops the server in its body, before this member is destroyed, so the server
  // does not lose its folder while it still runs.
  TempDir dir_{"bfx-fake-updates"};
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  // Mutable because settings() is const and still has to number its files.
  mutable int files_ = 0;
};

}  // namespace bfx_test::updates
