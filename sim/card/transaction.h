// Reading a bank transaction for the screen: <T> holds groups <D> of lines <M>, each with a label <k> and a value <v>.
#pragma once

#include <optional>
#include <string>

namespace sim::chip {

// A line for each label and value; nothing if the document is no transaction.
std::optional<std::string> TransactionText(std::string_view document);

}  // namespace sim::chip
