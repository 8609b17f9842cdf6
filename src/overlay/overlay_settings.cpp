#include "overlay/overlay_settings.h"
