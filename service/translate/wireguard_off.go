//go:build !with_wireguard

package translate

// Built without the with_wireguard tag, the service refuses WireGuard servers by name.
const wireGuardBuilt = false
