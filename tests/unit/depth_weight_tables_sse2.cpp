/*
 * Compiles the shared check body for SSE2, with 16-byte vectors.
 */
#define ZEVRA_GATHER_TARGET
#define ZEVRA_GATHER_VECTOR_BYTES 16
#define ZEVRA_WEIGHT_TABLE_CHECK Sse2WeightTableMismatches
#include "depth_weight_tables_body.h"
