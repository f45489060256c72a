#include "matter/matter_test_support.h"
