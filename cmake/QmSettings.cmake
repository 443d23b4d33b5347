# Build-time settings of the application. Nothing here is read at run time.

# Base address of the maker's back-end service, without a trailing slash. The
# default is the reference back-end (tools/backend) on loopback.
set(QM_BACKEND_URL "http://127.0.0.1:8787" CACHE STRING "Back-end base address")
# Update server: the manifest lives at <server>/indir/quellmar/latest.json.
set(QM_UPDATE_SERVER "https://updates.quellmar.invalid" CACHE STRING "Update server address")
# Base64 of the two-line minisign public-key file that update packages are checked against.
set(QM_UPDATE_PUBKEY "" CACHE STRING "Update-signature public key (Base64 of the minisign .pub file)")
# Let the Telegram client also trust the RSA key of the project's Telegram stand-in
# (tools/tg-testserver). For test builds only: that key's private half is in the repository.
option(QM_TRUST_TEST_SERVER_KEY "Trust the Telegram stand-in's test RSA key (test builds only)" OFF)
# Let WebKit's WebDriver drive the window (the offline trial's build of scripts/run.sh,
# whose test drives it as a user). Never for a build that people use against Telegram.
option(QM_ALLOW_AUTOMATION "Let WebDriver drive the window (trial builds only)" OFF)
# The offline trial's build (scripts/run.sh without Telegram API credentials): a session
# with no data centres stored (a first start, a logout) goes to data centres 1 to 5 at
# 127.0.0.1:<base + id>, where the trial's Telegram stand-in listens, instead of to
# Telegram's own. 0 keeps Telegram's; never set it for a build that people use.
set(QM_LOOPBACK_DC_PORT_BASE "0" CACHE STRING
  "Loopback port base of the built-in Telegram data centres (trial builds only; 0: Telegram's)")
if(NOT QM_LOOPBACK_DC_PORT_BASE MATCHES "^[0-9]+$" OR QM_LOOPBACK_DC_PORT_BASE GREATER 65530)
  message(FATAL_ERROR "QM_LOOPBACK_DC_PORT_BASE must be 0 or a port base up to 65530, not "
    "'${QM_LOOPBACK_DC_PORT_BASE}'")
endif()
