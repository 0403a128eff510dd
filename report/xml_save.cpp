// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/xml_save.h"

#include <memory>

#include <libxml/xmlsave.h>

namespace {

// Serialises a document into a libxml2 memory buffer and copies the bytes out only when both the
// save and the close succeed; a smart pointer frees the buffer on each way out.
struct BufferFree {
    void operator()(xmlBufferPtr b) const { xmlBufferFree(b); }
};

} // namespace

std::optional<std::string> saved_xml(xmlDocPtr doc, const char *encoding) {
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer)
        return std::nullopt;
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buffer.get(), encoding, 0);
    if (!ctxt)
        return std::nullopt;
    bool saved = xmlSaveDoc(ctxt, doc) >= 0;
    // The close writes out what is still pending and frees the context, so it runs even after a
    // failed save.
    saved = xmlSaveClose(ctxt) >= 0 && saved;
    if (!saved)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get())));
}
