// Whether the plants asked for can fit in memory at all, decided before the map is read.
#ifndef PLANTSCATTER_SCATTER_PLANT_MEMORY_H_
#define PLANTSCATTER_SCATTER_PLANT_MEMORY_H_

#include <cstdint>
#include <string>

#include "plants/count_text.h"

namespace plantscatter {

// The least memory placing a plant takes: a candidate of 16 bytes while the map is read and
// a record of 12 bytes, both held at once when the plants are listed.
inline constexpr uint64_t kLeastBytesPerPlant = 28;

// The most memory this process can have: the least of its address-space and data limits
// and the machine's memory and swap together; UINT64_MAX where none is known.
uint64_t memory_within_reach();

// The sum of the positive counts, or false when it exceeds the largest signed 64-bit value.
bool counts_total(const PlantCounts& counts, uint64_t* total);

// Refuses counts whose sum exceeds the largest signed 64-bit value ("the counts are too
// large...").
bool check_counts_fit(const PlantCounts& counts, std::string* error);

// Refuses counts whose plants cannot fit in `within_reach` bytes, with the figure needed.
bool check_plant_memory(const PlantCounts& counts, uint64_t within_reach, std::string* error);

// "not enough memory to place N plants", for a placement that ran out of memory.
std::string plant_memory_message(const PlantCounts& counts);

}  // namespace plantscatter

#endif  // PLANTSCATTER_SCATTER_PLANT_MEMORY_H_
