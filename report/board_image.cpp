// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/board_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "common/strict_modes.h"
#include "common/subprocess.h"
#include "report/report_reader.h"

namespace {

struct FileClose {
    void operator()(FILE *f) const { fclose(f); }
};

// Room of the answer text, as the command line of the tool was designed.
constexpr size_t ANSWER_ROOM = 4096;

} // namespace

std::string cut_after_first_word(const std::string &line, const char *delimiter) {
    size_t word = line.find_first_not_of(delimiter);
    if (word == std::string::npos)
        return line;
    size_t end = line.find_first_of(delimiter, word);
    return end == std::string::npos ? line : line.substr(0, end);
}

std::string first_answer_line(FILE *in, size_t datasize, const char *delimiter) {
    // Only the room is read: an answer without line end may be any size.
    std::string line;
    int c;
    while (line.size() + 1 < datasize && (c = getc(in)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return cut_after_first_word(line, delimiter);
}

ImageAnswer parse_image_answer(const std::string &answer) {
    ImageAnswer parsed;
    std::vector<std::string> fields;
    size_t pos = 0;
    // Runs of "#" separate like one, and leading ones are skipped.
    while (fields.size() < 2) {
        size_t start = answer.find_first_not_of('#', pos);
        if (start == std::string::npos)
            break;
        size_t end = answer.find('#', start);
        fields.push_back(
            answer.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        pos = end;
    }
    if (!fields.empty())
        parsed.server = fields[0];
    if (fields.size() > 1) {
        std::string image = fields[1];
        // A name that ends the line keeps its line feed otherwise, and the
        // flash tool would be handed a file that does not exist.
        if (!image.empty() && image.back() == '\n')
            image.pop_back();
        if (!image.empty())
            parsed.image = image;
    }
    return parsed;
}

int get_mlnx_info(const std::string &cmd, std::string &data, size_t datasize,
                  const std::string &dataFile, const char *delimiter) {
    data.clear();
    int status = do_command(cmd);
    if (status != 0) {
        log_event(LOG_ERROR, format("command failed: %s\n", cmd.c_str()));
        return status;
    }
    std::unique_ptr<FILE, FileClose> in(fopen(dataFile.c_str(), "re"));
    if (!in) {
        log_event(LOG_ERROR, format("unable to open file %s\n", dataFile.c_str()));
        return 2;
    }
    data = first_answer_line(in.get(), datasize, delimiter);
    return 0;
}

bool resolved_by_board_image(std::string_view image) {
    return image.find(BOARD_IMAGE_MARK) != std::string_view::npos;
}

int modify_imagename(nic_info *curnic, std::string *servername) {
    // The address goes into a shell command: only a plain "bb:dd.f" may.
    const std::string &address = text_or_empty(curnic->pbus_info);
    if (!usable_pci_address(address)) {
        log_event(LOG_ERROR,
                  format("modify_imagename: refusing PCI address \"%s\"\n", address.c_str()));
        return 2;
    }

    // A tool another user can change would run as root: refused as one
    // that cannot be run.
    const TrustedPath tool = check_for_root(IMAGE_TOOL);
    if (!tool.trusted)
        return 126;

    std::string dataFileName = "dataXXXXXX";
    int fd = mkostemp(dataFileName.data(), O_CLOEXEC);
    if (fd < 0) {
        log_event(LOG_ERROR, format("unable to open file %s\n", dataFileName.c_str()));
        return 2;
    }
    // The tool writes through the descriptor made with the name, and the
    // answer is read back through it: a link swapped in for the name in
    // between changes nothing.
    std::unique_ptr<FILE, FileClose> answer_file(fdopen(fd, "w+"));
    if (!answer_file) {
        close(fd);
        unlink(dataFileName.c_str());
        log_event(LOG_ERROR, format("unable to open file %s\n", dataFileName.c_str()));
        return 2;
    }

    std::string cmd =
        format("%s imgfile %s > %s", IMAGE_TOOL, address.c_str(), dataFileName.c_str());
    std::string datastring;
    // Run by the name that was judged; the echo shows the command as ever.
    int result = run_to_descriptor(cmd, tool.use, {IMAGE_TOOL, "imgfile", address}, fd);
    if (result != 0) {
        log_event(LOG_ERROR, format("command failed: %s\n", cmd.c_str()));
    } else {
        rewind(answer_file.get());
        datastring = first_answer_line(answer_file.get(), ANSWER_ROOM, " ");
    }
    answer_file.reset();
    if (result == 0) {
        if (!datastring.empty() && datastring[0] == '0') {
            result = 1;
        } else {
            ImageAnswer answer = parse_image_answer(datastring);
            if (servername && answer.server)
                *servername = *answer.server;
            curnic->pxmlFwImage[0] = answer.image;
        }
    }
    unlink(dataFileName.c_str());
    return result;
}
