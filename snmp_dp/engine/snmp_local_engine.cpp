#include "snmp_dp/engine/snmp_local_engine.h"

uint8_t engine_ID[SNMP_MAX_ENGINE_ID];
uint8_t engine_ID_len = 0;
