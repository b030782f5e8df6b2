#include "tests/common/crypto/vectors.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "tests/support/bytes.h"

Bytes Vector::operator[](const std::string& name) const {
    return Hex(fields.at(name));
}

Bytes Vector::Number(const std::string& name, size_t size) const {
    const std::string& digits = fields.at(name);
    return Hex(std::string(2 * size - digits.size(), '0') + digits);
}

bool Vector::Passes() const {
    return fields.at("Result").starts_with('P');
}

std::vector<Vector> ReadVectors(const std::string& file, const std::string& marker) {
    std::ifstream in(KV_VECTORS_DIR "/" + file, std::ios::binary);
    std::vector<Vector> vectors;
    Vector current;
    bool marked = false;
    for (size_t number = 1; in; ++number) {
        std::string line;
        std::getline(in, line);
        line.erase(line.find_last_not_of("\r ") + 1);
        const size_t equals = line.find(" = ");
        if (line.empty()) {
            if (std::exchange(marked, false)) vectors.push_back(current);
        } else if (line.starts_with('[')) {
            current.section = line.substr(1, line.size() - 2);
        } else if (!line.starts_with('#') && equals != std::string::npos) {
            current.fields[line.substr(0, equals)] = line.substr(equals + 3);
            current.origin = file + ":" + std::to_string(number);
            marked |= line.substr(0, equals) == marker;
        }
    }
    if (vectors.empty()) throw std::runtime_error("no vectors in " + file);
    return vectors;
}
