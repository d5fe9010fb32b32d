// Builds the shared table checks with AVX2 enabled and 32-byte vectors.
#define ZEVRA_GATHER_TARGET __attribute__((target("avx2")))
#define ZEVRA_GATHER_VECTOR_BYTES 32
#define ZEVRA_WEIGHT_TABLE_CHECK Avx2WeightTableMismatches
#define ZEVRA_LANE_TABLE_CHECK Avx2LaneTableMismatches
#include "tests/unit/depth_weight_tables_body.h"
