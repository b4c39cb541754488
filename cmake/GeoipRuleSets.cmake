# The GeoIP rule sets the core reads from the asset folder, and the region subnet table, compiled at
# build time from the pinned address-to-country package (scripts/install-deps.sh fetches it) by the
# rule-set compiler, a Go program on the library's own writer. The outputs are kept: a second build
# compiles nothing unless the data, the code list or the compiler changed.
set(ZELVIN_GEOIP_DATA_DIR "${CMAKE_SOURCE_DIR}/third_party/npm/node_modules/@ip-location-db/geo-whois-asn-country"
    CACHE PATH "Folder of the address-to-country tables the GeoIP rule sets are compiled from")
set(geoip_ipv4 ${ZELVIN_GEOIP_DATA_DIR}/geo-whois-asn-country-ipv4.csv)
set(geoip_ipv6 ${ZELVIN_GEOIP_DATA_DIR}/geo-whois-asn-country-ipv6.csv)
if(NOT EXISTS ${geoip_ipv4} OR NOT EXISTS ${geoip_ipv6})
  message(FATAL_ERROR "The GeoIP data is missing in ${ZELVIN_GEOIP_DATA_DIR}: run scripts/install-deps.sh")
endif()

# Built with the service's tags, so the library packages both use come from the same build cache.
file(GLOB RULESET_COMPILER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmd/rulesetcompiler/*.go)
list(FILTER RULESET_COMPILER_SOURCES EXCLUDE REGEX "_test\\.go$")
set(RULESET_COMPILER_EXE ${CMAKE_BINARY_DIR}/bin/zelvinRuleSetCompiler${CMAKE_EXECUTABLE_SUFFIX})
add_custom_command(
  OUTPUT ${RULESET_COMPILER_EXE}
  COMMAND ${CMAKE_COMMAND} -E env ${ZELVIN_GO_ENV} GOMAXPROCS=${ZELVIN_GO_JOBS}
          ${ZELVIN_GO} build -p ${ZELVIN_GO_JOBS} -trimpath -tags ${ZELVIN_GO_TAGS} -o ${RULESET_COMPILER_EXE}
          ./cmd/rulesetcompiler
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  DEPENDS ${RULESET_COMPILER_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/go.mod ${CMAKE_CURRENT_SOURCE_DIR}/go.sum
  COMMENT "Building the rule-set compiler zelvinRuleSetCompiler"
  VERBATIM)
add_custom_target(zelvinRuleSetCompiler DEPENDS ${RULESET_COMPILER_EXE})

set(geoip_datas ${CMAKE_BINARY_DIR}/bin/data/ui/assets/datas)
set(geoip_codes ${CMAKE_SOURCE_DIR}/data/ui/assets/datas/geoip_codes.txt)
add_custom_command(
  # Every run writes both, so a removed asset folder is compiled again.
  OUTPUT ${geoip_datas}/geoip_subnets.json ${geoip_datas}/geoip/private.srs
  COMMAND ${CMAKE_COMMAND} -E env GOMAXPROCS=${ZELVIN_GO_JOBS}
          ${RULESET_COMPILER_EXE} geoip -ipv4 ${geoip_ipv4} -ipv6 ${geoip_ipv6} -codes ${geoip_codes}
          -out ${geoip_datas}/geoip -subnets ${geoip_datas}/geoip_subnets.json
  DEPENDS ${RULESET_COMPILER_EXE} ${geoip_ipv4} ${geoip_ipv6} ${geoip_codes}
  COMMENT "Compiling the GeoIP rule sets"
  VERBATIM)
add_custom_target(zelvin_geoip ALL DEPENDS ${geoip_datas}/geoip_subnets.json ${geoip_datas}/geoip/private.srs)
# Whatever needs the asset folder needs these in it.
add_dependencies(zelvin_data zelvin_geoip)
