/*
 * Builds the shared table checks for 16-byte vectors, without a target attribute.
 */
#define ZEVRA_GATHER_TARGET
#define ZEVRA_GATHER_VECTOR_BYTES 16
#define ZEVRA_WEIGHT_TABLE_CHECK Sse2WeightTableMismatches
#define ZEVRA_LANE_TABLE_CHECK Sse2LaneTableMismatches
#include "tests/unit/depth_weight_tables_body.h"
