// Every answer of the server, read the way the program reads it: the reply turned into a
// value or an error text, then each reader and the texts made from what it read. A missing
// member or one of the wrong kind reads as absent, zero or empty; an answer that is not an
// object, where an object is read, is an error: never a crash, an exception or broken text.
#include <array>

#include "api/client.h"
#include "api/continue_offer.h"
#include "api/documents.h"
#include "api/json_read.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"
#include "api/sending.h"
#include "fuzz_support.h"

namespace {

using namespace shiftover;
using Json = nlohmann::json;

void check_text(const std::string& text) { FUZZ_CHECK(fuzz::valid_text(text)); }

void read_shiftover_list(const Json& value) {
    const auto shiftovers = api::read_shiftovers(value);
    if (const auto summary = api::choose_shiftover_to_continue(shiftovers)) {
        FUZZ_CHECK(summary->from_app);
        check_text(api::continue_offer_text(*summary));
        FUZZ_CHECK(api::is_importing(*summary) != api::offers_start_again(*summary));
    }
}

void read_record(const Json& value) {
    const auto files = api::read_list_files(value);
    for (const auto& file : files) {
        check_text(std::string(api::kind_label(file.kind)));
        check_text(api::rows_text(file.rows));
    }
    (void)api::has_accounts_list(files);
}

void read_listing(const Json& value) {
    const api::ListingAnswer answer = api::read_listing_answer(value);
    if (!value.is_object()) FUZZ_CHECK(answer == api::ListingAnswer{});
    if (const auto notice = api::refused_files_notice(answer))
        check_text(*notice);
    else
        FUZZ_CHECK(answer.refused_types.empty() && answer.too_big == 0);
}

void read_preview(const Json& value, std::string_view search) {
    const auto read = api::read_preview(value);
    FUZZ_CHECK(api::error_of(read) == nullptr || !value.is_object());
    if (const auto* error = api::error_of(read)) {
        check_text(error->message);
        return;
    }
    const api::Preview& preview = std::get<api::Preview>(read);
    const api::PreviewCounts& counts = preview.counts;
    (void)api::can_import(counts);
    check_text(api::documents_card_label(counts));
    check_text(api::import_confirmation_text(counts));
    if (const auto notice = api::still_to_choose_notice(counts)) check_text(*notice);
    for (const auto& client : preview.to_decide) {
        check_text(client.details);
        for (const auto& candidate : client.candidates) check_text(api::candidate_label(candidate));
    }
    for (const auto& folder : preview.open_folders) check_text(api::folder_details(folder));
    FUZZ_CHECK(api::client_choices(preview, search).size() <= api::client_choices_shown);

    // A choice merged into the server's decisions keeps every earlier one and sets the new one.
    const api::Decisions merged = api::merge_decisions(preview.decisions, api::client_decision("c1", "new"));
    FUZZ_CHECK(merged.clients.at("c1") == "new" && merged.folders == preview.decisions.folders);
    for (const auto& [entry, choice] : preview.decisions.clients)
        if (entry != "c1") FUZZ_CHECK(merged.clients.at(entry) == choice);
    const Json body = api::decisions_body(merged);
    FUZZ_CHECK(body.at("clients").at("c1") == "new");
    (void)api::json_body(body);
}

void read_documents(const Json& value) {
    for (const auto& item : api::read_check_items(value)) {
        const api::FileResult result = api::result_from(item, item.path.value_or(""));
        if (item.state == api::AnswerState::none) FUZZ_CHECK(result.state == api::FileState::failed);
    }
    const api::FileAnswer upload = api::read_file_answer(value);
    if (upload.changed) FUZZ_CHECK(value.is_object());
}

void read_report_and_finish(const Json& value) {
    const auto check = api::read_check_answer(value);
    FUZZ_CHECK(api::error_of(check) == nullptr || !value.is_object());
    if (const auto* read = std::get_if<api::CheckAnswer>(&check)) {
        check_text(api::missing_notice(read->missing_count));
        check_text(api::refused_notice(read->refused_count));
    } else {
        check_text(std::get<api::ApiError>(check).message);
    }
    const auto finish = api::read_finish_answer(value);
    FUZZ_CHECK(api::error_of(finish) == nullptr || !value.is_object());
    if (const auto* read = std::get_if<api::FinishAnswer>(&finish)) check_text(api::finished_notice(*read));
}

// Statuses the program tells apart, so that a fuzzer reaches each branch at once.
constexpr std::array<int, 12> statuses{200, 201, 204, 299, 300, 400, 401, 403, 404, 413, 500, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int status = data[0] < statuses.size() * 16 ? statuses[data[0] % statuses.size()] : data[0] * 3;
    const std::string_view rest = fuzz::as_text(data + 1, size - 1);
    const auto cut = rest.find('\0');
    const std::string body(rest.substr(0, cut));
    const std::string search(cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1));

    const auto result = api::read_reply(net::HttpOutcome{net::HttpReply{status, body}, {}});
    if (const auto* error = api::error_of(result)) {
        FUZZ_CHECK(status < 200 || status > 299);
        FUZZ_CHECK(!error->message.empty());
        FUZZ_CHECK(error->status == status);
        check_text(error->message);
        return 0;
    }
    FUZZ_CHECK(status >= 200 && status <= 299);
    const Json& value = std::get<Json>(result);
    read_shiftover_list(value);
    read_record(value);
    read_listing(value);
    read_preview(value, search);
    read_documents(value);
    read_report_and_finish(value);
    return 0;
}
