// Command rulesetcompiler writes rule-set files in the core's binary format with the library's own
// writer, so what ships is exactly what the core reads.
//
//	rulesetcompiler geoip -ipv4 FILE -ipv6 FILE -codes FILE -out DIR -subnets FILE
//	rulesetcompiler compile SOURCE.json OUTPUT.srs
//
// "geoip" turns an address-to-country table (CSV rows "first,last,CC") into one <code>.srs per code
// of the code list that the table covers, plus "private" from the reserved ranges, and writes the
// region subnet table. "compile" turns one rule set in the core's JSON source form into its binary
// form.
package main

import (
	"flag"
	"fmt"
	"os"
)

func main() {
	if len(os.Args) < 2 {
		usage()
	}
	var err error
	switch os.Args[1] {
	case "geoip":
		err = runGeoip(os.Args[2:])
	case "compile":
		if len(os.Args) != 4 {
			usage()
		}
		err = compileSource(os.Args[2], os.Args[3])
	default:
		usage()
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "rulesetcompiler:", err)
		os.Exit(1)
	}
}

func usage() {
	fmt.Fprintln(os.Stderr, "usage: rulesetcompiler geoip -ipv4 FILE -ipv6 FILE -codes FILE -out DIR -subnets FILE")
	fmt.Fprintln(os.Stderr, "       rulesetcompiler compile SOURCE.json OUTPUT.srs")
	os.Exit(2)
}

func runGeoip(args []string) error {
	flags := flag.NewFlagSet("geoip", flag.ExitOnError)
	ipv4 := flags.String("ipv4", "", "IPv4 table (CSV)")
	ipv6 := flags.String("ipv6", "", "IPv6 table (CSV)")
	codes := flags.String("codes", "", "code list, one code a line")
	out := flags.String("out", "", "folder of the rule sets")
	subnets := flags.String("subnets", "", "region subnet table to write")
	_ = flags.Parse(args)
	if *ipv4 == "" || *ipv6 == "" || *codes == "" || *out == "" || *subnets == "" {
		usage()
	}
	written, err := compileGeoip(geoipInput{IPv4: *ipv4, IPv6: *ipv6, Codes: *codes}, *out, *subnets)
	if err != nil {
		return err
	}
	fmt.Printf("rulesetcompiler: %d GeoIP rule sets in %s\n", written, *out)
	return nil
}
