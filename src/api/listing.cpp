/*
 * Sends the Drive listing to the server and turns the answer into a notice for the user. The
 * upload goes through the retry helper, the JSON answer is read leniently into a struct, and the
 * notice is built from that struct alone, without another request.
 */
#include "api/listing.h"

#include "api/endpoints.h"
#include "api/format.h"
#include "api/json_read.h"
#include "api/listing_body.h"
#include "net/config.h"

namespace shiftover::api {

ApiResult<ListingAnswer> put_listing(const Connection& connection, std::int64_t id,
                                     std::shared_ptr<const drive::DriveListing> listing, std::string name,
                                     const StepRetry& retry) {
    // Each attempt writes the body from its beginning.
    auto answer = retry_step<Json>(retry, [&] {
        // `listing` and `name` are copied on each call, not moved, because this lambda may run
        // again and needs both intact. A stream that was partly read cannot be rewound, hence a
        // new one each time.
        return send_stream(connection, Method::Put, endpoints::listing(id), make_listing_body(listing, name));
    });
    if (const ApiError* error = error_of(answer)) return *error;
    return read_listing_answer(std::get<Json>(answer));
}

std::string listing_name(const std::string& folder) { return "TaxDome Drive (" + folder + ")"; }

ListingAnswer read_listing_answer(const Json& answer) {
    ListingAnswer read;
    for (const Json& entry : array_member(answer, "refusedTypes"))
        read.refused_types.push_back(RefusedType{text_member(entry, "type"), count_member(entry, "files")});
    read.too_big = count_member(answer, "tooBig");
    read.max_file_mb = count_member(answer, "maxFileMb");
    return read;
}

std::optional<std::string> refused_files_notice(const ListingAnswer& answer) {
    std::string parts;
    const auto add = [&parts](const std::string& part) {
        if (!parts.empty()) parts += ", ";
        parts += part;
    };
    // Types come first, then the size limit: "exe" with 3 files and one file over a limit of 100
    // gives "exe (3), 1 file larger than 100 MB".
    for (const auto& refused : answer.refused_types) add(refused.type + " (" + format_count(refused.files) + ")");
    if (answer.too_big >= 1)
        add(counted(answer.too_big, "file", "files") + " larger than " + std::to_string(answer.max_file_mb) + " MB");
    if (parts.empty()) return std::nullopt;
    return "ZARVO does not accept some of these files today: " + parts +
           ". They will be listed at the end and stay in TaxDome. To bring them as well, ask Tallowick "
           "Support (" +
           std::string(support_address) + ") to allow them for your firm before you import, then list the files again.";
}

}  // namespace shiftover::api
