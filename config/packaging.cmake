# The packaging values of the configuration record, in one place: config/CMakeLists.txt
# writes them into build_settings.h, from which the record takes them (shell/app_config.cc),
# and packaging/CMakeLists.txt hands them to CPack. This build makes the Linux packages; the
# other systems' values are carried for their own builds.
set(ORVO_MACOS_MINIMUM_SYSTEM_VERSION "10.13")
# The disk image's window, and where the program's icon and the link to the Applications
# folder sit in it (logical pixels).
set(ORVO_MACOS_DMG_WINDOW_WIDTH 660)
set(ORVO_MACOS_DMG_WINDOW_HEIGHT 400)
set(ORVO_MACOS_DMG_APP_X 180)
set(ORVO_MACOS_DMG_APP_Y 170)
set(ORVO_MACOS_DMG_APPLICATIONS_X 480)
set(ORVO_MACOS_DMG_APPLICATIONS_Y 170)
set(ORVO_IOS_MINIMUM_SYSTEM_VERSION "15.0")
set(ORVO_ANDROID_MIN_SDK_VERSION 24)
# The RPM package's release and epoch.
set(ORVO_RPM_RELEASE "1")
set(ORVO_RPM_EPOCH 0)
