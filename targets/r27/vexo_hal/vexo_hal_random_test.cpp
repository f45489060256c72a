#include "test/sim_test.h"
