// A payment order in the bank's XML format, and what a key must show of it.
#pragma once

#include <string>

enum class Encoding { Utf8, Gbk };

// In UTF-8, as sim::Card::Screen gives it.
inline constexpr char kTransactionScreen[] = "收款人:张三\nAmount:1,250.00\n";

// `hiddenBytes` of the message are signed but not shown.
inline std::string Transaction(Encoding encoding = Encoding::Utf8, size_t hiddenBytes = 0) {
    const bool gbk = encoding == Encoding::Gbk;
    const std::string label = gbk ? "\xCA\xD5\xBF\xEE\xC8\xCB:" : "收款人:";
    const std::string payee = gbk ? "\xD5\xC5\xC8\xFD" : "张三";
    return std::string(R"(<?xml version="1.0" encoding=")") + (gbk ? "GBK" : "UTF-8") + R"("?><T><D><M><k>)" + label +
           "</k><v>" + payee + "</v></M><M><k>Amount:</k><v>1,250.00</v></M></D><E>" + std::string(hiddenBytes, 'x') +
           "</E></T>";
}
