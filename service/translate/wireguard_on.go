//go:build with_wireguard

package translate

const wireGuardBuilt = true
