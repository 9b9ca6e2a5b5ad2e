// How a refused patch is reported: system log, update log, a sentence for
// the user under extramsg in the message file, and the progress record.
#ifndef UPDT_REFUSAL_REPORT_H
#define UPDT_REFUSAL_REPORT_H

#include <string>

namespace updt_signed {

// Sentences the user interface shows.
constexpr const char kNotTrustedSentence[] =
    "The update patch is not signed by a trusted key, or it was changed after it was signed.";
constexpr const char kOlderSentence[] = "The update patch is older than the installed system.";
constexpr const char kOtherSystemSentence[] = "The update patch is not made for this model or platform.";

// Reports the refusal (progress "A" with the negated refusal status).
void RefusalReport(const std::string &why, const char *sentence);

}  // namespace updt_signed

#endif
