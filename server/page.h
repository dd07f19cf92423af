// The firm's Shiftover page in Firm Settings: the address and a fresh code.
#pragma once

#include <string>
#include <vector>

namespace zarvo {

std::string html_escape(const std::string &s);
// code: the 16 characters; shown as four groups of four.
std::string shiftover_page(const std::string &firm, const std::string &address, const std::string &code);
std::string refused_page();
// The firm's clients, as the web application lists them; rows are (id, name, email, city).
std::string clients_page(const std::string &firm, const std::vector<std::vector<std::string>> &rows);

}  // namespace zarvo
