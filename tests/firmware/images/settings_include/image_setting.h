#pragma once
// Found only through target_include_directories(image_settings ...).
#define IMAGE_INCLUDED 0x9abc
