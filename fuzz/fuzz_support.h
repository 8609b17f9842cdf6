#pragma once

// Shared by the fuzz targets: a private scratch folder that each input is written into, for the
// loaders that read files by name.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace velunt::fuzz {

// Writes the input as `name` in the scratch folder; the folder's path.
QString writeInput(const char* name, const std::uint8_t* data, std::size_t size);

}  // namespace velunt::fuzz
