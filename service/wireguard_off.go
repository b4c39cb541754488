//go:build !with_wireguard

package main

// The module proxy does not serve the library's WireGuard dependency, so the service is built
// without it.
const wireGuardBuilt = false
