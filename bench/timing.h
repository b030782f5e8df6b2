// What the benchmark programs share: timing that a busy machine does not spoil, and the lines of their tables.
#pragma once

#include <functional>
#include <string>
#include <vector>

using Work = std::function<void()>;

// The seconds that one call of each piece of work takes. The pieces take turns in short rounds, and each keeps its best
// round, so that other load on the machine neither slows nor favours any of them.
std::vector<double> TimeInTurns(const std::vector<Work>& pieces);

// Ends the program when a step that is being measured fails: a failure is quick, and would pass for speed.
void Require(bool ok, const char* step);

// Says what is measured, and whether the host runs this code itself or emulates it.
void PrintTitle(const char* title);
// A name, and right-aligned columns.
void PrintRow(const std::string& name, const std::vector<std::string>& columns);

// "12.3 MB/s"
std::string Figure(double value, int decimals, const char* unit = "");
