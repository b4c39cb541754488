//go:build with_wireguard

package main

const wireGuardBuilt = true
