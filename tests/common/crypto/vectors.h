// Reads the published test vectors, which are files of "name = value" lines in the style of NIST.
#pragma once

#include <map>
#include <string>

#include "common/types.h"

struct Vector {
    std::string origin;   // file and line
    std::string section;  // the last "[...]" line, without its brackets
    std::map<std::string, std::string> fields;

    [[nodiscard]] Bytes operator[](const std::string& name) const;
    // A number, padded on the left to `size` bytes.
    [[nodiscard]] Bytes Number(const std::string& name, size_t size) const;
    // Whether "Result" says that the case is valid.
    [[nodiscard]] bool Passes() const;
};

// Every paragraph that sets the field `marker`, together with the fields that earlier paragraphs have set.
// Throws when there is none.
std::vector<Vector> ReadVectors(const std::string& file, const std::string& marker);
