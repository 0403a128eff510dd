// SPDX-License-Identifier: GPL-2.0-or-later
// The catalog checker on any file, seeded with the catalog target's inputs:
// each input is written as nic_fw/NICFWData.xml and checked, both answers
// are written, and for a few of the identities the checker found, the
// program's own read for that adapter must give the entries it says.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog_check/catalog_model.h"
#include "catalog_check/check_output.h"
#include "fuzz_support.h"
#include "inventory/catalog.h"
#include "inventory/nic_table.h"

namespace {

// Reads per input for the comparison: enough to reach the identities that
// strays and inheritance tie together, few enough to keep the pace.
constexpr size_t kCompared = 4;

// Attributes after "subdevid" are taken only in the read that matched the
// element; the checker follows that read and warns, so the others may differ.
bool reads_may_differ(const CatalogModel &m) {
    for (const Finding &f : m.findings)
        if (f.code == FindingCode::after_subdevid || f.code == FindingCode::psid_after_subdevid)
            return true;
    return false;
}

FILE *g_null = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_scratch_dir();
    g_null = fopen("/dev/null", "we");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_input(g_XMLFwFile, data, size);
    CatalogModel m = check_catalog(g_XMLFwFile);
    FUZZ_CHECK(m.readable);
    const int status = check_status(m);
    FUZZ_CHECK(status >= 0 && status <= 2);
    FUZZ_CHECK(m.errors + m.warnings == static_cast<int>(m.findings.size()));
    FUZZ_CHECK((status == 2) == (m.errors > 0));
    for (size_t i = 1; i < m.findings.size(); i++)
        FUZZ_CHECK(m.findings[i - 1].line <= m.findings[i].line);
    for (const CatalogElement &e : m.elements)
        FUZZ_CHECK(e.entry < static_cast<int>(m.entries.size()));
    FUZZ_CHECK(write_check_text(m, g_null));
    FUZZ_CHECK(write_check_json(m, g_null));

    if (reads_may_differ(m))
        return 0;
    for (size_t i = 0; i < m.identities.size() && i < kCompared; i++) {
        const CatalogIdentity &id = m.identities[i];
        FUZZ_CHECK(id.entries.size() <= static_cast<size_t>(MAX_FW_ENTRIES));
        g_ninfo.assign(1, nic_info{});
        nic_count = 0;
        sub_ven_id_new = "15B3";
        sub_dev_id_new = "0050";
        std::vector<XMLFW_INFO> read(MAX_FW_ENTRIES);
        read_NIC_FW_xml_file(adapter_identity_of(id, 0x15B3, 0x0050), read);
        FUZZ_CHECK(static_cast<size_t>(g_ninfo[0].fw_count) == id.entries.size());
        for (size_t k = 0; k < id.entries.size(); k++) {
            const CatalogEntry &e = m.entries[static_cast<size_t>(id.entries[k])];
            FUZZ_CHECK(e.rom.owned() == read[k].pxmlRom);
            FUZZ_CHECK(e.fwFile.owned() == read[k].pxmlFwImage);
        }
    }
    return 0;
}
