#define ZEVRA_GATHER_TARGET __attribute__((target("avx2")))
#define ZEVRA_GATHER_VECTOR_BYTES 32
#define ZEVRA_WEIGHT_TABLE_CHECK Avx2WeightTableMismatches
#include "depth_weight_tables_body.h"
