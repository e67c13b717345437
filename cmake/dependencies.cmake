# Every library the program links, found once here.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network WebSockets Multimedia Pdf PdfWidgets Svg Concurrent DBus HttpServer Test
  WebEngineWidgets WebChannel Qml)
# Qt's test module stamps every test object with the checkout's absolute build and source folders
# (for QFINDTESTDATA, which no test uses), so test objects never hit ccache in another checkout.
get_target_property(_tamrix_qt_test_defs Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER _tamrix_qt_test_defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_tamrix_qt_test_defs}")
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)
qcoro_enable_coroutines()
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
# The WebRTC call path: webrtcbin, SDP, the elements it builds its pipelines from, and the appsinks
# and raw video frames its video reaches the call screen through.
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0
  gstreamer-app-1.0 gstreamer-video-1.0)
# QR codes drawn by the contact card views.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# Video information, stills and transcodes of attachments.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavfilter libavutil libswscale libswresample)
# Call audio on the desktop: the host's capture and playback pipelines. Only the headers: the
# library is opened when a call first needs it.
pkg_check_modules(GST_CALL_AUDIO REQUIRED gstreamer-1.0 gstreamer-app-1.0)
pkg_check_modules(GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
# The sound server's default output, named in the call window.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# QR codes read from pictures (the image viewer's "QR", device linking); tests read drawn codes back.
find_package(ZXing REQUIRED)
if(TAMRIX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAMRIX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
