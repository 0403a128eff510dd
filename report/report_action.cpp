#include "report/report_action.h"

ReportAction report_action(std::string_view value) {
    const char *const blanks = " \t\r\n\v\f";
    size_t first = value.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return ReportAction::Unknown;
    value = value.substr(first, value.find_last_not_of(blanks) - first + 1);
    if (value == "upgrade" || value == "rewrite" || value == "downgrade")
        return ReportAction::Burn;
    if (value == "Nothing")
        return ReportAction::Nothing;
    return ReportAction::Unknown;
}
