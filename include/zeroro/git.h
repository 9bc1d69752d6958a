/* zeroro: former name of the interval transform header, kept so that code
 * written against it still compiles. */
#include "zeroro/interval.h"
