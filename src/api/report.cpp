/*
 * Turns the server's answers about a shiftover into typed results and builds the texts shown from
 * them. A request runs inside retry_step; if an error is left, it is returned as it is, otherwise
 * the JSON goes to the matching reader, which rejects anything but an object. The notice functions
 * only format the numbers they are given and send nothing. missing_lines joins two sources: the
 * missing paths from the server's answer and the notes kept by the local run.
 */
#include "api/report.h"

#include <algorithm>
#include <unordered_map>

#include "api/endpoints.h"
#include "api/format.h"
#include "api/json_read.h"
#include "net/config.h"

namespace shiftover::api {

// The counts come from their own members and are not derived from the lists, so missing_count may
// differ from missing.size(). Texts that state a number should use the count.
ApiResult<CheckAnswer> read_check_answer(const Json& answer) {
    if (!answer.is_object()) return unreadable_answer("the check");
    CheckAnswer read;
    read.here = whole_member(answer, "here");
    read.missing_count = whole_member(answer, "missingCount");
    read.refused_count = whole_member(answer, "refusedCount");
    read.left_out_files = whole_member(answer, "leftOutFiles");
    // An element that is not text is skipped without an error, so one odd entry does not cost the
    // rest of the answer.
    for (const Json& path : array_member(answer, "missing"))
        if (path.is_string()) read.missing.push_back(path.get<std::string>());
    for (const Json& item : array_member(answer, "refused"))
        read.refused.push_back(RefusedFile{text_member(item, "path"), text_member(item, "why")});
    return read;
}

ApiResult<FinishAnswer> read_finish_answer(const Json& answer) {
    if (!answer.is_object()) return unreadable_answer("finishing the shiftover");
    return FinishAnswer{whole_member(answer, "here"), whole_member(answer, "total"),
                        whole_member(answer, "leftOutFiles"), whole_member(answer, "refusedCount")};
}

ApiResult<CheckAnswer> get_report(const Connection& connection, std::int64_t id, const StepRetry& retry) {
    auto answer = retry_step<Json>(retry, [&] { return get(connection, endpoints::report(id)); });
    if (const ApiError* error = error_of(answer)) return *error;
    return read_check_answer(std::get<Json>(answer));
}

ApiResult<FinishAnswer> finish_shiftover(const Connection& connection, std::int64_t id, bool accept_refused,
                                         const StepRetry& retry) {
    // The lambda builds the request anew for each attempt, with the same id and the same
    // accept_refused.
    auto answer = retry_step<Json>(retry, [&] {
        return send(connection, Method::Post, endpoints::finish(id), Json{{"acceptRefused", accept_refused}});
    });
    if (const ApiError* error = error_of(answer)) return *error;
    return read_finish_answer(std::get<Json>(answer));
}

std::string this_time_text(std::uint64_t sent, std::uint64_t have) {
    return "This time, " + counted(sent, "file was", "files were") + " brought over and " +
           counted(have, "file was", "files were") + " already in ZARVO, so not sent again.";
}

std::string missing_notice(std::int64_t missing_count) {
    return counted(missing_count, "file is", "files are") +
           " not in ZARVO yet. Click Try again: only these are read and sent.";
}

std::string gone_notice(std::uint64_t gone) {
    return counted(gone, "file that was listed is", "files that were listed are") +
           " no longer in TaxDome Drive: deleted or renamed since the listing. List TaxDome Drive again: ZARVO then "
           "waits only for the files that are there now, and renamed files are sent under their new names.";
}

std::string gone_line(std::uint64_t gone) {
    return counted(gone, "file is", "files are") + " no longer in TaxDome Drive: deleted or renamed since the listing.";
}

// Puts the shown paths in a map first, then passes over the outcomes once, so a long run costs one
// lookup per outcome rather than a search through up to 500 paths. The map holds views into
// `answer` and `results`; both must stay unchanged until the lines are built.
std::vector<std::string> missing_lines(const CheckAnswer& answer, const RunResults::Snapshot& results) {
    const std::size_t shown = std::min<std::size_t>(answer.missing.size(), 500);
    std::unordered_map<std::string_view, std::string_view> notes;
    notes.reserve(shown);
    // A path listed twice gets one entry here, but still two lines below, both with the same note.
    for (std::size_t i = 0; i < shown; ++i) notes.emplace(answer.missing[i], std::string_view());
    for (const KeptOutcome& outcome : results.outcomes) {
        const auto note = notes.find(results.path_of(outcome));
        // Outcomes come in arrival order and each match overwrites the one before: a path with the
        // notes "a" and then "b" shows "b".
        if (note != notes.end()) note->second = results.texts[outcome.why];  // the last outcome stands
    }
    std::vector<std::string> lines;
    lines.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string& path = answer.missing[i];
        lines.push_back(path + "  " + std::string(notes[path]));
    }
    return lines;
}

std::string refused_notice(std::int64_t refused_count) {
    return counted(refused_count, "file was", "files were") +
           " not accepted by ZARVO's document rules: their type, size or folder path. They stay in TaxDome. "
           "If your firm needs them in ZARVO, ask Tallowick Support (" +
           std::string(support_address) + ") to allow them, then run this app again: it sends only those.";
}

// The first sentence is always there; the other two appear only for counts above zero. With
// left_out_files 0 and refused_count 1, the text has the first sentence and the one on refused
// files.
std::string finished_notice(const FinishAnswer& answer) {
    std::string text = format_count(answer.here) + " of the " + counted(answer.total, "file", "files") +
                       " in TaxDome Drive are in ZARVO.";
    if (answer.left_out_files > 0) {
        // The pronoun has to agree with the number: 1 gives "its folder", 2 gives "their folder".
        const bool one = answer.left_out_files == 1;
        text += ' ' + counted(answer.left_out_files, "file was", "files were") + " left out with " +
                (one ? "its" : "their") + " folder, as you chose.";
    }
    if (answer.refused_count > 0) {
        const bool one = answer.refused_count == 1;
        text += ' ' + counted(answer.refused_count, "file was", "files were") + " not accepted by ZARVO and " +
                (one ? "stays" : "stay") + " in TaxDome; the report lists " + (one ? "it" : "them") + ".";
    }
    return text;
}

}  // namespace shiftover::api
