// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/catalog_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <dirent.h>
#include <sys/stat.h>

#include <libxml/xmlerror.h>

#include "catalog_check/huge_pages.h"
#include "cli/console.h"
#include "integrity/image_check.h"
#include "inventory/catalog.h"
#include "report/board_image.h"
#include "upgrade/entry_choice.h"
#include "upgrade/image_path.h"
#include "upgrade/version.h"

namespace fs = std::filesystem;

namespace {

using Attr = CatalogAttribute;

size_t index(Attr a) {
    return static_cast<size_t>(a);
}

std::string shown(const PooledText &text) {
    return text ? in_quotes(*text) : std::string("none");
}

// The subsystem texts the reader copies in place of the catalog's: any
// adapter's would do, since they never decide a match.
const char *const kSubsystem = "0000";

// Whether text is what "%04X" makes of a 16-bit ID.
bool canonical_id(const std::string &text) {
    if (text.size() != 4)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// An identity's texts, for looking it up.
struct IdentityParts {
    std::string_view venid, devid, psid;
};

// Identities by their texts, as indices into the model's identities: open
// addressing in one array, so that a catalog of 100,000 boards costs neither
// a node nor a text per identity. Each slot keeps part of its identity's hash,
// so that a probe reads the identity itself only when that part agrees: most
// elements of a large catalog bring a new identity, and a probe that goes to
// the identities for every slot it passes waits on memory each time.
class IdentityIndex {
  public:
    IdentityIndex(const LargeArray<CatalogIdentity> &ids, size_t expected) : ids_(ids) {
        size_t room = 1024;
        while (room < 2 * expected)
            room *= 2;
        slots_.assign(room, Slot{});
    }
    // The identity with these texts, or -1.
    int find(const IdentityParts &p) const {
        const size_t h = hash(p);
        for (size_t at = h & mask();; at = (at + 1) & mask()) {
            const Slot &slot = slots_[at];
            if (slot.identity < 0 || (slot.tag == tag(h) && same(p, slot.identity)))
                return slot.identity;
        }
    }
    // Adds identity i, whose texts are not in the index yet.
    void add(int i) {
        if (2 * (count_ + 1) > slots_.size())
            grow();
        place(i, hash(parts(i)));
        count_++;
    }

  private:
    struct Slot {
        int identity = -1;
        uint32_t tag = 0;
    };
    // The IDs of an identity are four characters each: their bytes are mixed
    // in as they are, and only the PSID is hashed.
    static size_t hash(const IdentityParts &p) {
        return std::hash<std::string_view>{}(p.psid) ^
               ((uint64_t{first_four(p.venid)} << 32 | first_four(p.devid)) *
                0x9E3779B97F4A7C15ull);
    }
    static uint32_t first_four(std::string_view id) {
        uint32_t bits = 0;
        memcpy(&bits, id.data(), std::min<size_t>(id.size(), sizeof bits));
        return bits;
    }
    // The bits of the hash that do not pick the slot.
    static uint32_t tag(size_t h) { return static_cast<uint32_t>(h >> 32); }
    IdentityParts parts(int i) const {
        const CatalogIdentity &id = ids_[static_cast<size_t>(i)];
        return {id.venid, id.devid, id.psid};
    }
    bool same(const IdentityParts &p, int i) const {
        IdentityParts q = parts(i);
        return p.psid == q.psid && p.venid == q.venid && p.devid == q.devid;
    }
    size_t mask() const { return slots_.size() - 1; }
    void place(int i, size_t h) {
        size_t at = h & mask();
        while (slots_[at].identity >= 0)
            at = (at + 1) & mask();
        slots_[at] = Slot{i, tag(h)};
    }
    void grow() {
        LargeArray<Slot> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Slot{});
        for (const Slot &slot : old)
            if (slot.identity >= 0)
                place(slot.identity, hash(parts(slot.identity)));
    }

    const LargeArray<CatalogIdentity> &ids_;
    LargeArray<Slot> slots_;
    size_t count_ = 0;
};

// A rom or fwFile that went to the newest entry of every identity read so
// far, rather than to an entry of its own element.
struct StrayValue {
    size_t element;
    PooledText value;
};

// Follows the reader's decisions for every identity at once. Each identity's
// read would append the same entries, in the same order: an element is
// appended for the identity its "subdevid" builds, and a rom or fwFile that
// comes before that (or in an element without one) goes to the newest entry
// of each identity's read. Those strays are kept in order and settled at
// the end, when every entry knows which later elements wrote into it.
class ModelReading final : public CatalogReading {
  public:
    // expected: elements to make room for at the start, at most one identity
    // and one entry each. Room that is not used costs no memory.
    ModelReading(CatalogModel &model, size_t expected)
        : m_(model), index_(model.identities, expected) {
        m_.elements.reserve(expected);
        m_.entries.reserve(expected);
        m_.identities.reserve(expected);
        kept_.reserve(expected);
    }

    bool wants_positions() const override { return true; }

    void element(long line) override {
        cur_ = CatalogElement{};
        own_ = ElementTexts{};
        cur_.line = line;
        cur_given_.fill(false);
        cur_catalog_ = false;
        cur_after_ = false;
        cur_pending_.clear();
        cur_stray_ = {false, false};
        cur_own_ = {false, false};
    }

    void taken(Attr a, const std::string &value) override {
        cur_catalog_ = true;
        cur_given_[index(a)] = true;
        given_line_[index(a)] = cur_.line;
        if (a == Attr::subdevid) {
            cur_.has_subdevid = true;
            return;
        }
        if (cur_after_ && a != Attr::subvenid) {
            if (a == Attr::PSID)
                add(FindingCode::psid_after_subdevid,
                    "\"PSID\" comes after \"subdevid\", so this entry's identity was built with "
                    "the PSID of an earlier element; only later elements use " +
                        in_quotes(value) + ". Put \"PSID\" before \"subdevid\".");
            else
                add(FindingCode::after_subdevid,
                    in_quotes(catalog_attribute_name(a)) +
                        " comes after \"subdevid\": this entry does not use it, and later "
                        "elements inherit it only in the read for this identity. Put it before "
                        "\"subdevid\".");
        }
        (void)value;
    }

    void passed_over(const char *name) override { case_variant(name); }

    void unread(const char *name, const char *value) override {
        // The rest of an element whose identity got no entry: runpak never
        // sees it, but what it says is worth showing.
        for (Attr a : {Attr::rom, Attr::fwFile})
            if (strcmp(name, catalog_attribute_name(a)) == 0) {
                cur_catalog_ = true;
                (a == Attr::rom ? own_.rom : own_.fwFile) = m_.texts.keep(value);
                return;
            }
        for (int k = 0; k < CATALOG_ATTRIBUTES; k++)
            if (strcmp(name, catalog_attribute_name(static_cast<Attr>(k))) == 0) {
                cur_catalog_ = true;
                return;
            }
        case_variant(name);
    }

    CatalogEntryOutcome identity(const XMLFW_INFO &scratch) override {
        for (Attr a : {Attr::name, Attr::venid, Attr::devid, Attr::PSID}) {
            const Text &held = field(scratch, a);
            if (!cur_given_[index(a)] && held)
                add(FindingCode::inherited, in_quotes(catalog_attribute_name(a)) +
                                                " is not given here, so this element takes " +
                                                in_quotes(*held) + " from the element at line " +
                                                std::to_string(given_line_[index(a)]) +
                                                ". Give it in this element.");
        }
        // The identity an adapter would need for this element to match, put
        // to the reader's own comparison: an element whose texts no adapter
        // identity can equal never matches.
        std::string &key = key_;
        if (!matchable(scratch, key)) {
            own_.venid = m_.texts.keep(scratch.pxmlVenId);
            own_.devid = m_.texts.keep(scratch.pxmlDevId);
            own_.psid = m_.texts.keep(scratch.pxmlPSID);
            return CatalogEntryOutcome::NoMatch;
        }
        const IdentityParts parts{*scratch.pxmlVenId, *scratch.pxmlDevId, *scratch.pxmlPSID};
        int identity = index_.find(parts);
        if (identity < 0) {
            identity = static_cast<int>(m_.identities.size());
            CatalogIdentity id;
            id.venid = *m_.texts.keep(parts.venid);
            id.devid = *m_.texts.keep(parts.devid);
            id.psid = *m_.texts.keep(parts.psid);
            m_.identities.push_back(id);
            kept_.push_back(0);
            index_.add(identity);
        }
        CatalogIdentity &id = m_.identities[static_cast<size_t>(identity)];
        // Should the element not become an entry, it shows the identity's
        // texts, which are the same.
        own_.venid = PooledText(id.venid);
        own_.devid = PooledText(id.devid);
        own_.psid = PooledText(id.psid);
        int &kept = kept_[static_cast<size_t>(identity)];
        if (kept >= MAX_FW_ENTRIES) {
            id.dropped++;
            add(FindingCode::beyond_kept,
                "identity " + id.label() + " already has " + std::to_string(MAX_FW_ENTRIES) +
                    " entries, as many as runpak keeps for an adapter; it ignores this one and "
                    "those after it. Remove old versions of this board.");
            return CatalogEntryOutcome::NoRoom;
        }
        CatalogEntry entry;
        entry.element = m_.elements.size();
        entry.identity = identity;
        cur_.entry = static_cast<int>(m_.entries.size());
        kept++;
        m_.entries.push_back(entry);
        cur_after_ = true;
        return CatalogEntryOutcome::Appended;
    }

    void land(Attr a, const char *value, bool own_entry) override {
        cur_catalog_ = true;
        cur_given_[index(a)] = true;
        const size_t k = a == Attr::rom ? 0 : 1;
        if (own_entry) {
            CatalogEntry &entry = m_.entries[static_cast<size_t>(cur_.entry)];
            (k == 0 ? entry.rom : entry.fwFile) = m_.texts.keep(value);
            (k == 0 ? entry.rom_line : entry.fwFile_line) = cur_.line;
            cur_own_[k] = true;
            return;
        }
        // Not this element's value: it shows only for an element that gets
        // no entry of its own.
        const PooledText kept = m_.texts.keep(value);
        (k == 0 ? own_.rom : own_.fwFile) = kept;
        cur_stray_[k] = true;
        if (!m_.entries.empty())
            strays_[k].push_back({m_.elements.size(), kept});
    }

    void element_end() override {
        if (!cur_catalog_) {
            // No catalog attribute at all: not listed, but a misspelt one is
            // still worth a word.
            if (cur_pending_.empty())
                return;
        }
        for (size_t k = 0; k < 2; k++)
            if (cur_stray_[k])
                stray_finding(k);
        if (!cur_.has_subdevid && cur_catalog_)
            add(FindingCode::no_subdevid,
                "no \"subdevid\": runpak tests an element for a match only at its "
                "\"subdevid\", so this element is never an entry. Add \"subdevid\" after "
                "\"PSID\".");
        if (cur_.entry >= 0) {
            if (!cur_own_[0])
                add(FindingCode::no_rom,
                    "the entry has no \"rom\" after \"subdevid\", so it has no version of its "
                    "own. Add \"rom\" after \"subdevid\".");
            if (!cur_own_[1])
                add(FindingCode::no_fwfile,
                    "the entry has no \"fwFile\" after \"subdevid\", so it names no image of its "
                    "own. Add \"fwFile\" after \"subdevid\".");
        }
        if (cur_.entry >= 0) {
            last_entry_line_ = cur_.line;
        } else if (cur_.has_subdevid || own_.rom || own_.fwFile) {
            cur_.own = static_cast<int>(m_.own_texts.size());
            m_.own_texts.push_back(own_);
        }
        m_.elements.push_back(cur_);
        for (Finding &f : cur_pending_)
            m_.findings.push_back(std::move(f));
        cur_pending_.clear();
    }

    void parse_error(long line, int column, const std::string &message) override {
        m_.parse_error = CatalogParseError{line, column, message};
        Finding f{FindingCode::parse_error, line,
                  "the catalog is not well-formed XML here (column " + std::to_string(column) +
                      ": " + message +
                      "); runpak stops reading at this point and ignores every entry after it. "
                      "Mend the XML."};
        m_.findings.push_back(std::move(f));
    }

    // Gives each identity its entries, in one list for all of them, and
    // settles the strays into the entries they overwrite: each entry ends up
    // with the last stray value written while it was its identity's newest.
    void finish() {
        LargeArray<int> &flat = m_.entries_by_identity;
        LargeArray<size_t> next(m_.identities.size());
        for (size_t i = 0, at = 0; i < m_.identities.size(); i++) {
            next[i] = at;
            at += static_cast<size_t>(kept_[i]);
        }
        flat.resize(m_.entries.size());
        for (size_t k = 0; k < m_.entries.size(); k++)
            flat[next[static_cast<size_t>(m_.entries[k].identity)]++] = static_cast<int>(k);
        for (size_t i = 0, at = 0; i < m_.identities.size(); i++) {
            const size_t count = static_cast<size_t>(kept_[i]);
            m_.identities[i].entries = std::span<const int>(flat).subspan(at, count);
            at += count;
        }
        if (strays_[0].empty() && strays_[1].empty())
            return;
        for (const CatalogIdentity &id : m_.identities)
            for (size_t i = 0; i < id.entries.size(); i++) {
                CatalogEntry &entry = m_.entries[static_cast<size_t>(id.entries[i])];
                // Until the next entry of the identity is appended; a stray in
                // that element comes before its "subdevid", so it still counts.
                size_t until = i + 1 < id.entries.size()
                                   ? m_.entries[static_cast<size_t>(id.entries[i + 1])].element
                                   : SIZE_MAX;
                for (size_t k = 0; k < 2; k++) {
                    const std::vector<StrayValue> &list = strays_[k];
                    auto after = std::upper_bound(
                        list.begin(), list.end(), until,
                        [](size_t e, const StrayValue &s) { return e < s.element; });
                    if (after == list.begin())
                        continue;
                    const StrayValue &last = *(after - 1);
                    if (last.element <= entry.element)
                        continue;
                    (k == 0 ? entry.rom : entry.fwFile) = last.value;
                    (k == 0 ? entry.rom_line : entry.fwFile_line) = m_.elements[last.element].line;
                }
            }
    }

  private:
    static const Text &field(const XMLFW_INFO &s, Attr a) {
        switch (a) {
        case Attr::name:
            return s.pxmlName;
        case Attr::venid:
            return s.pxmlVenId;
        case Attr::devid:
            return s.pxmlDevId;
        default:
            return s.pxmlPSID;
        }
    }

    // Whether some adapter identity equals the element's, by the reader's own
    // comparison; key gets it. Says what stands in the way otherwise.
    bool matchable(const XMLFW_INFO &s, std::string &key) {
        bool ok = true;
        auto id_part = [&](const Text &text, FindingCode code, const char *attr) -> int {
            if (!text) {
                add(code, std::string("no \"") + attr +
                              "\" given by this element or any before it: runpak never matches "
                              "this element. Give \"" +
                              attr + "\" before \"subdevid\".");
                ok = false;
                return -1;
            }
            // The usual case, four upper-case digits, spares the formatting.
            if (canonical_id(*text))
                return 0;
            char *end = nullptr;
            errno = 0;
            unsigned long v = strtoul(text->c_str(), &end, 16);
            std::string as_read = v <= 0xFFFF && errno == 0 ? format("%04lX", v) : "";
            add(code, std::string("\"") + attr + "\" " + in_quotes(*text) +
                          " is not four upper-case hexadecimal digits: runpak compares it "
                          "with the adapter's ID written that way" +
                          (as_read.empty() ? std::string() : " (" + as_read + ")") +
                          " and never matches this element.");
            ok = false;
            return -1;
        };
        id_part(s.pxmlVenId, FindingCode::bad_venid, g_XMLVenId);
        id_part(s.pxmlDevId, FindingCode::bad_devid, g_XMLDevId);
        if (!s.pxmlPSID) {
            add(FindingCode::no_psid, "no \"PSID\" given by this element or any before it: "
                                      "runpak never matches this element. Give \"PSID\" before "
                                      "\"subdevid\".");
            ok = false;
        }
        if (!s.pxmlSubVenId) {
            add(FindingCode::no_subvenid,
                "no \"subvenid\" given by this element or any before it: runpak never matches "
                "this element, whatever its value would be. Give \"subvenid\" before "
                "\"subdevid\".");
            ok = false;
        }
        if (!ok)
            return false;
        // The adapter identity with these IDs: "%04X" of each is its text.
        key.assign(*s.pxmlVenId);
        key += '-';
        key += *s.pxmlDevId;
        key += '-';
        key.append(kSubsystem, 4);
        key += '-';
        key.append(kSubsystem, 4);
        key += '-';
        key += *s.pxmlPSID;
        return catalog_identity_matches(s, key);
    }

    void stray_finding(size_t k) {
        const char *attr = k == 0 ? g_XMLrom : g_XMLFwImage;
        const std::string where = cur_.has_subdevid
                                      ? std::string(" comes before \"subdevid\"")
                                      : std::string(" is in an element without \"subdevid\"");
        std::string text = std::string("\"") + attr + "\"" + where + ", so runpak writes " +
                           in_quotes(*(k == 0 ? own_.rom : own_.fwFile)) + " into ";
        if (last_entry_line_ < 0) {
            text += "the newest entry read before it; there is none yet, so it is ignored.";
        } else {
            text += "the entry read last before it (line " + std::to_string(last_entry_line_) + ")";
            if (m_.identities.size() > 1)
                text += ", and for adapters of another identity into their newest entry before "
                        "it";
            text += ".";
        }
        text += cur_.has_subdevid ? std::string(" Move it after \"subdevid\".")
                                  : std::string(" Move it into its entry, after \"subdevid\".");
        add(k == 0 ? FindingCode::rom_before_subdevid : FindingCode::fwfile_before_subdevid, text);
    }

    void case_variant(const char *name) {
        for (int k = 0; k < CATALOG_ATTRIBUTES; k++) {
            const char *known = catalog_attribute_name(static_cast<Attr>(k));
            if (strcasecmp(name, known) == 0 && strcmp(name, known) != 0) {
                add(FindingCode::attribute_case,
                    in_quotes(name) + " is not " + in_quotes(known) +
                        ": names are compared exactly, so runpak ignores this attribute. Write " +
                        in_quotes(known) + ".");
                return;
            }
        }
    }

    void add(FindingCode code, std::string message) {
        cur_pending_.push_back({code, cur_.line, std::move(message)});
    }

    CatalogModel &m_;
    CatalogElement cur_;
    ElementTexts own_; // what cur_ shows when it is no entry
    std::array<bool, CATALOG_ATTRIBUTES> cur_given_{};
    bool cur_catalog_ = false;
    bool cur_after_ = false; // this element's entry was appended
    std::array<bool, 2> cur_stray_{}, cur_own_{};
    std::vector<Finding> cur_pending_;
    std::array<long, CATALOG_ATTRIBUTES> given_line_{};
    std::string key_; // the identity being looked up, its room kept
    IdentityIndex index_;
    std::array<std::vector<StrayValue>, 2> strays_;
    LargeArray<int> kept_;      // entries appended so far, by identity
    long last_entry_line_ = -1; // line of the entry appended last, by any identity
};

// The image files of a directory, listed once: a catalog names hundreds or
// thousands of images in one directory, and a name without "/" is then found
// in the listing, with no call of its own. The names share one buffer, each
// ended by a NUL, and their table is open addressing in one array whose
// slots keep each name's hash: a lookup reads one slot and, when the hash
// agrees, one name.
class ImageDirectory {
  public:
    explicit ImageDirectory(const fs::path &dir) : dir_(dir), shown_((dir / "").string()) {
        std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
        if (!d)
            return;
        // The directory's own size is about what its names take, often more:
        // room made at once, so that a large listing is not copied as it
        // grows. Room that is not used costs no memory.
        struct stat dir_st;
        if (fstat(dirfd(d.get()), &dir_st) == 0 && dir_st.st_size > 0)
            names_.reserve(std::min<size_t>(static_cast<size_t>(dir_st.st_size), size_t{1} << 26));

        size_t count = 0;
        while (const dirent *e = readdir(d.get())) {
            struct stat st;
            // The listing gives the type; links and unknown types are asked.
            if (e->d_type == DT_REG ||
                ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                 fstatat(dirfd(d.get()), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))) {
                names_.append(e->d_name, strlen(e->d_name) + 1);
                count++;
            }
        }
        size_t room = 16;
        while (room < 2 * count)
            room *= 2;
        slots_.assign(room, Slot{});
        for (size_t at = 0; at < names_.size();) {
            const size_t length = strlen(names_.data() + at);
            const size_t h = hash(std::string_view(names_.data() + at, length));
            size_t i = h & (room - 1);
            while (slots_[i].at != kEmpty)
                i = (i + 1) & (room - 1);
            slots_[i] = Slot{at, tag(h)};
            at += length + 1;
        }
    }

    // A regular file, symbolic links followed.
    bool has_image(std::string_view name) const {
        if (name.find('/') == std::string::npos)
            return listed(name);
        struct stat st;
        return stat((dir_ / name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    // The directory as named in messages, "nic_fw/".
    const std::string &shown() const { return shown_; }

  private:
    static constexpr size_t kEmpty = SIZE_MAX;
    struct Slot {
        size_t at = kEmpty; // where the name starts in names_
        uint32_t tag = 0;
    };
    static size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
    static uint32_t tag(size_t h) { return static_cast<uint32_t>(h >> 32); }
    // A listed name never holds a NUL, so one that does is not listed.
    bool listed(std::string_view name) const {
        if (slots_.empty())
            return false;
        const size_t h = hash(name);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot &slot = slots_[i];
            if (slot.at == kEmpty)
                return false;
            if (slot.tag == tag(h) && names_.size() - slot.at > name.size() &&
                names_.compare(slot.at, name.size(), name) == 0 &&
                names_[slot.at + name.size()] == '\0')
                return true;
        }
    }

    fs::path dir_;
    std::string shown_;
    LargeText names_;        // every regular file's name with its NUL, one after another
    LargeArray<Slot> slots_; // names_ by where they start, at least half of them empty
};

void add_finding(std::vector<Finding> &found, FindingCode code, long line, std::string message) {
    found.push_back({code, line, std::move(message)});
}

// What the entry ends up holding, told where it came from another line.
std::string from_line(long own, long given) {
    return given != own ? " (written by the element at line " + std::to_string(given) + ")"
                        : std::string();
}

// digests: the image digest list beside the catalog, when there is one.
// Whether runpak's version parser reads a version as major.minor.release in
// digits. Versions repeat across a catalog's entries (one release for many
// boards), so the last verdicts are kept, each under its text (which the
// model's pool keeps).
class VersionVerdicts {
  public:
    // read gets what runpak's parser makes of rom.
    bool well_formed(std::string_view rom, VersionTriple &read) {
        Verdict &v = kept_[std::hash<std::string_view>{}(rom) % kept_.size()];
        if (!v.known || v.rom != rom) {
            const std::string text(rom);
            parseversions(text, &v.read.major, &v.read.minor, &v.read.release);
            std::optional<VersionTriple> strict = parse_report_version(text);
            v = {true, rom, v.read, strict && version_equal(*strict, v.read)};
        }
        read = v.read;
        return v.well_formed;
    }

  private:
    struct Verdict {
        bool known = false;
        std::string_view rom;
        VersionTriple read;
        bool well_formed = false;
    };
    std::vector<Verdict> kept_ = std::vector<Verdict>(4096);
};

void judge_entry(const CatalogModel &m, const CatalogEntry &entry, const ImageDirectory &images,
                 const DigestList *digests, VersionVerdicts &versions,
                 std::vector<Finding> &found) {
    const long line = m.elements[entry.element].line;
    VersionTriple read;
    if (entry.rom && !versions.well_formed(*entry.rom, read)) {
        add_finding(found, FindingCode::bad_version, line,
                    "version " + in_quotes(*entry.rom) + from_line(line, entry.rom_line) +
                        " is not major.minor.release in digits as runpak's version parser "
                        "takes them: it reads it as " +
                        version_text(read.major, read.minor, read.release) +
                        ". Write the version as three numbers, such as 2.9.1000.");
    }
    if (!entry.fwFile)
        return;
    const std::string_view file = *entry.fwFile;
    const std::string where = from_line(line, entry.fwFile_line);
    if (file.find("n/a") != std::string::npos) {
        add_finding(found, FindingCode::fwfile_na, line,
                    "image name " + in_quotes(file) + where +
                        " marks an entry without image: runpak lists it and warns, and a burn "
                        "of it fails. Name the image file, or remove the entry.");
    } else if (!image_name_in_repository(file)) {
        add_finding(found, FindingCode::image_outside, line,
                    "image name " + in_quotes(file) + where +
                        (file.empty() ? std::string(" is empty")
                                      : std::string(" leaves nic_fw/ (absolute, or with a \"..\" "
                                                    "component)")) +
                        ": runpak refuses to burn it. Name a file inside nic_fw/.");
    } else if (!images.has_image(file)) {
        std::string text = "image \"";
        text += file;
        text += '"';
        text += where;
        text += " is not in ";
        text += images.shown();
        text += ": a burn of this entry fails. Add the file, or correct \"fwFile\".";
        add_finding(found, FindingCode::image_missing, line, std::move(text));
    }
    if (resolved_by_board_image(file))
        add_finding(found, FindingCode::board_image, line,
                    "image name " + in_quotes(file) + where + " contains " +
                        in_quotes(BOARD_IMAGE_MARK) +
                        ": a report-driven update (-u) burns instead the image that " + IMAGE_TOOL +
                        " names for the board on each server, whose version the " +
                        "catalog does not show. Make sure the tool's images for PSID " +
                        in_quotes(m.identities[static_cast<size_t>(entry.identity)].psid) +
                        " are of version " + shown(entry.rom) + ".");
    if (digests && file.find("n/a") == std::string::npos && image_name_in_repository(file) &&
        !listed_digest(*digests, file))
        add_finding(found, FindingCode::image_not_listed, line,
                    "image " + in_quotes(file) + where + " has no line in " + images.shown() +
                        "SHA256SUMS: runpak refuses to burn it while that list is there. Add "
                        "its line (sha256sum " +
                        std::string(file) + " >> SHA256SUMS, in " + images.shown() +
                        "), and sign the list again if it is signed.");
}

// Runs job on a thread of its own, or, when no thread can be had, when its
// result is asked for.
template <class Job> auto concurrently(Job job) {
    try {
        return std::async(std::launch::async, job);
    } catch (const std::system_error &) {
        return std::async(std::launch::deferred, job);
    }
}

// Below this many entries a part is not worth a thread of its own.
constexpr size_t kEntriesPerPart = 4096;
// More parts gain little: the image listing's table is read by all of them.
constexpr size_t kMostParts = 4;

// Judging an entry reads the model and the listing and changes neither: the
// entries of a large catalog are judged in parts at once, one per processor
// up to kMostParts, each keeping its findings in entry order, so that the
// answer is as from one pass.
void judge_entries(CatalogModel &m, const ImageDirectory &images, const DigestList *digests) {
    auto judge = [&](size_t from, size_t to) {
        std::vector<Finding> found;
        VersionVerdicts versions;
        for (size_t k = from; k < to; k++)
            judge_entry(m, m.entries[k], images, digests, versions, found);
        return found;
    };
    const size_t n = m.entries.size();
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t parts =
        std::clamp<size_t>(n / kEntriesPerPart, 1, std::min(processors, kMostParts));
    std::vector<std::future<std::vector<Finding>>> others;
    for (size_t p = 1; p < parts; p++)
        others.push_back(concurrently(
            [&judge, from = n * p / parts, to = n * (p + 1) / parts] { return judge(from, to); }));
    auto keep = [&m](std::vector<Finding> found) {
        m.findings.insert(m.findings.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
    };
    keep(judge(0, n / parts));
    for (std::future<std::vector<Finding>> &part : others)
        keep(part.get());
}

std::string entry_words(const CatalogModel &m, const CatalogEntry &e) {
    return "line " + std::to_string(m.elements[e.element].line) + ", version " + shown(e.rom);
}

void judge_identity(CatalogModel &m, const CatalogIdentity &id) {
    if (id.entries.size() < 2)
        return;
    // Same version twice: the later one is never chosen by version.
    std::unordered_map<std::string_view, int> first_of;
    std::vector<VersionTriple> versions;
    for (int k : id.entries) {
        const CatalogEntry &e = m.entries[static_cast<size_t>(k)];
        VersionTriple v;
        parseversions(e.rom ? std::string(*e.rom) : std::string(), &v.major, &v.minor, &v.release);
        versions.push_back(v);
        if (!e.rom)
            continue;
        auto [it, is_new] = first_of.try_emplace(*e.rom, k);
        if (!is_new)
            add_finding(
                m.findings, FindingCode::duplicate, m.elements[e.element].line,
                "identity " + id.label() + " has version " + in_quotes(*e.rom) +
                    " already at line " +
                    std::to_string(
                        m.elements[m.entries[static_cast<size_t>(it->second)].element].line) +
                    ": runpak lists both and can choose only the first of them. Remove one.");
    }
    std::optional<size_t> upgrade = newest_entry(versions);
    std::optional<size_t> update = entry_for_report_version(versions, "");
    if (upgrade && update && *upgrade != *update) {
        const CatalogEntry &u = m.entries[static_cast<size_t>(id.entries[*update])];
        const CatalogEntry &g = m.entries[static_cast<size_t>(id.entries[*upgrade])];
        add_finding(m.findings, FindingCode::update_differs, m.elements[u.element].line,
                    "for identity " + id.label() +
                        ", a report-driven update (-u) whose report names no version burns this "
                        "entry (" +
                        entry_words(m, u) + "), while the upgrade run would burn the newest (" +
                        entry_words(m, g) + "). Put the newest entry first.");
    }
}

} // namespace

std::string CatalogIdentity::label() const {
    std::string text;
    text.append(venid).append("-").append(devid).append("-").append(psid);
    return text;
}

std::string identity_key(int ven, int dev, const std::string &psid) {
    return adapter_identity(ven, dev, 0, 0, psid);
}

std::string adapter_identity_of(const CatalogIdentity &id, int sub_ven, int sub_dev) {
    // An identity's IDs are four hexadecimal digits, or it would not be one.
    return adapter_identity(std::stoi(std::string(id.venid), nullptr, 16),
                            std::stoi(std::string(id.devid), nullptr, 16), sub_ven, sub_dev,
                            std::string(id.psid));
}

std::unordered_map<std::string, int> identity_index(const CatalogModel &model) {
    std::unordered_map<std::string, int> index;
    for (size_t i = 0; i < model.identities.size(); i++) {
        const CatalogIdentity &id = model.identities[i];
        index.emplace(adapter_identity_of(id), static_cast<int>(i));
    }
    return index;
}

CatalogModel check_catalog(const std::string &path) {
    CatalogModel m;
    m.path = path;
    // The reader copies these in place of the catalog's subsystem IDs.
    sub_ven_id_new = kSubsystem;
    sub_dev_id_new = kSubsystem;
    // The reader's parse errors are told through it, not on standard error.
    xmlSetStructuredErrorFunc(nullptr, [](void *, xmlErrorPtr) {});
    const fs::path parent = fs::path(path).parent_path();
    const fs::path dir = parent.empty() ? fs::path(".") : parent;
    // The images are listed while the catalog is read: listing a directory of
    // thousands of images is mostly the kernel's work, and needs nothing from
    // the read.
    std::future<ImageDirectory> listing = concurrently([dir] { return ImageDirectory(dir); });
    // An element of a catalog takes 150 bytes or more, when its attributes
    // have sensible values.
    std::error_code size_ec;
    uintmax_t bytes = fs::file_size(path, size_ec);
    ModelReading reading(
        m, size_ec ? 0 : static_cast<size_t>(std::min<uintmax_t>(bytes / 150, 1u << 22)));
    std::error_code ec;
    int ret = fs::is_directory(path, ec) ? CATALOG_UNREADABLE : read_catalog(path.c_str(), reading);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (ret == CATALOG_UNREADABLE) {
        m.readable = false;
        FILE *probe = fopen(path.c_str(), "r");
        m.unreadable_reason = probe ? "not a catalog file" : strerror(errno);
        if (probe)
            fclose(probe);
        if (fs::is_directory(path, ec))
            m.unreadable_reason = "is a directory";
        return m;
    }
    m.readable = true;
    reading.finish();

    const ImageDirectory images = listing.get();
    // With a digest list beside the catalog, runpak burns only the images it
    // names; a list that cannot be read names none.
    std::optional<DigestList> digests;
    const fs::path list = dir / "SHA256SUMS";
    struct stat list_st;
    if (lstat(list.c_str(), &list_st) == 0) {
        std::string why;
        digests = read_digest_list(list.string(), &why);
        if (!digests)
            digests.emplace();
    }
    judge_entries(m, images, digests ? &*digests : nullptr);
    for (const CatalogIdentity &id : m.identities)
        judge_identity(m, id);

    std::stable_sort(m.findings.begin(), m.findings.end(),
                     [](const Finding &a, const Finding &b) { return a.line < b.line; });
    for (const Finding &f : m.findings) {
        const Severity severity = finding_severity(f.code);
        if (severity == Severity::error)
            m.errors++;
        else if (severity == Severity::warning)
            m.warnings++;
    }
    return m;
}

ElementTexts element_texts(const CatalogModel &m, const CatalogElement &e) {
    if (e.entry >= 0) {
        const CatalogEntry &entry = m.entries[static_cast<size_t>(e.entry)];
        const CatalogIdentity &id = m.identities[static_cast<size_t>(entry.identity)];
        return {PooledText(id.venid), PooledText(id.devid), PooledText(id.psid), entry.rom,
                entry.fwFile};
    }
    return e.own >= 0 ? m.own_texts[static_cast<size_t>(e.own)] : ElementTexts{};
}

int check_status(const CatalogModel &model) {
    if (!model.readable)
        return 3;
    if (model.errors > 0)
        return 2;
    return model.warnings > 0 ? 1 : 0;
}
